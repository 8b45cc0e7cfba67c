// The link between a parameter set's filled record (every parameter present) and its partial
// record (every parameter optional), for pairs written by hand, such as sets that nest another
// set. Sets declared from a field table get the same operations from THH/Params.hpp.
//
// A pair specialises both traits:
//   template <> struct PartialParams<FilledX> {
//     using Partial = PartialX;
//     static FilledX fillParams(const FilledX&, const PartialX&);
//     static PartialX toPartial(const FilledX&);
//     static std::optional<FilledX> toFilled(const PartialX&);
//   };
//   template <> struct FilledParamsOf<PartialX> { using type = FilledX; };
#pragma once

#include <concepts>
#include <optional>

namespace corvel {

template <class Filled, class = void>
struct PartialParams;

template <class Partial, class = void>
struct FilledParamsOf;

template <class F>
concept PartialParamsPair = requires { typename PartialParams<F>::Partial; };

template <class P>
concept FilledParamsKnown = requires { typename FilledParamsOf<P>::type; };

// Present parameters of the partial set replace the filled ones; never fails.
template <PartialParamsPair F, class P>
  requires std::same_as<P, typename PartialParams<F>::Partial>
F fillParams(const F& filled, const P& partial) {
  return PartialParams<F>::fillParams(filled, partial);
}

template <PartialParamsPair F>
typename PartialParams<F>::Partial toPartial(const F& filled) {
  return PartialParams<F>::toPartial(filled);
}

// Absent as soon as one parameter (or one inside a nested set) is missing.
template <FilledParamsKnown P>
std::optional<typename FilledParamsOf<P>::type> toFilled(const P& partial) {
  return PartialParams<typename FilledParamsOf<P>::type>::toFilled(partial);
}

template <FilledParamsKnown P>
bool isComplete(const P& partial) {
  return toFilled(partial).has_value();
}

// Helpers for one parameter of a hand-written pair.
template <class T>
T fillParam(const T& filled, const std::optional<T>& partial) {
  return partial ? *partial : filled;
}
// A nested set: filled over the outer filled set's nested set when present.
template <PartialParamsPair F>
F fillNestedParams(const F& filled, const std::optional<typename PartialParams<F>::Partial>& partial) {
  return partial ? PartialParams<F>::fillParams(filled, *partial) : filled;
}

}  // namespace corvel
