// Descriptions of parameter and result types for the cluster manager's scripting side, rendered as
// its check expressions ("ht.TMaybeString", "ht.TListOf(ht.TInt)").
#pragma once

#include <compare>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Corvel/BasicTypes.hpp"
#include "Corvel/THH/Enum.hpp"

namespace corvel {

#define CORVEL_PYTYPE_CASES(X)                                                                  \
  X(PTMaybe, "") X(PTApp, "") X(PTOther, "") X(PTAny, "") X(PTDictOf, "") X(PTListOf, "")      \
  X(PTNone, "") X(PTObject, "") X(PTOr, "") X(PTSetOf, "") X(PTTupleOf, "")
CORVEL_DECLARE_ENUM_NAMES(PyTypeCase, pyTypeCase, CORVEL_PYTYPE_CASES)

// An immutable tree; copies share their parts.
class PyType {
 public:
  static PyType PTMaybe(PyType inner);
  static PyType PTApp(PyType former, std::vector<PyType> args);
  static PyType PTOther(std::string name);
  static PyType PTAny() { return PyType(PyTypeCase::PTAny); }
  static PyType PTDictOf() { return PyType(PyTypeCase::PTDictOf); }
  static PyType PTListOf() { return PyType(PyTypeCase::PTListOf); }
  static PyType PTNone() { return PyType(PyTypeCase::PTNone); }
  static PyType PTObject() { return PyType(PyTypeCase::PTObject); }
  static PyType PTOr() { return PyType(PyTypeCase::PTOr); }
  static PyType PTSetOf() { return PyType(PyTypeCase::PTSetOf); }
  static PyType PTTupleOf() { return PyType(PyTypeCase::PTTupleOf); }

  PyTypeCase kind() const { return kind_; }
  // PTMaybe: the inner description. PTApp: the former.
  const PyType& inner() const { return (*parts_)[0]; }
  // PTApp: the arguments.
  std::vector<PyType> args() const;
  // PTOther: the type name.
  const std::string& name() const { return name_; }

  friend bool operator==(const PyType& a, const PyType& b);
  // By case in declaration order, then by the parts in order.
  friend std::strong_ordering operator<=>(const PyType& a, const PyType& b);

 private:
  explicit PyType(PyTypeCase k) : kind_(k) {}
  PyTypeCase kind_;
  std::string name_;
  // PTMaybe: {inner}; PTApp: {former, args...}.
  std::shared_ptr<const std::vector<PyType>> parts_;
};

// The scripting side's check expression.
std::string showValue(const PyType& t);
// "[" + the renderings joined by "," + "]".
std::string showValueList(const std::vector<PyType>& ts);

// The description of a declared type written as a type expression: names (qualified or not),
// applications ("NonNegative Int"), lists ("[String]"), tuples ("(Int, Int)"), the unit "()" and
// parentheses. A type variable, a function type or another form fails with
// "unhandled case for type " and the offending part.
Result<PyType> pyType(std::string_view typeExpr);
// With optional true, PTMaybe of the description.
Result<PyType> pyOptionalType(bool optional, std::string_view typeExpr);

void showsPrecPyType(int prec, const PyType& t, std::string& out);

template <class T, class>
struct ShowTraits;
template <>
struct ShowTraits<PyType, void> {
  static void showsPrec(int prec, const PyType& t, std::string& out) { showsPrecPyType(prec, t, out); }
};

}  // namespace corvel
