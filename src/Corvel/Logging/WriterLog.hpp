// Collected log messages: while a collecting run is active, logAt on this thread records entries
// instead of emitting them; they can be handed out or replayed afterwards, in recording order.
#pragma once

#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "Corvel/Logging.hpp"

namespace corvel {

// (Not named LogEntry: that is the job execution log's entry, and one program links both.)
struct LoggedMessage {
  Priority priority;
  std::string message;
  friend bool operator==(const LoggedMessage&, const LoggedMessage&) = default;
};
using LogSeq = std::vector<LoggedMessage>;

namespace detail {
// Makes logAt on this thread record into `into` until destroyed (runs nest).
class LogCollector {
 public:
  explicit LogCollector(LogSeq& into);
  ~LogCollector();
  LogCollector(const LogCollector&) = delete;
  LogCollector& operator=(const LogCollector&) = delete;

 private:
  LogSeq* previous_;
};
// True when logAt was taken by a collecting run; the entry is then recorded.
bool collectLog(Priority p, std::string_view msg);
}  // namespace detail

// Runs f collecting its log messages; yields the value and the entries. When f throws, its entries
// are lost with it.
template <class F>
auto runWriterLog(F&& f) {
  LogSeq seq;
  using R = std::invoke_result_t<F>;
  if constexpr (std::is_void_v<R>) {
    {
      detail::LogCollector c(seq);
      std::forward<F>(f)();
    }
    return std::make_pair(Unit{}, std::move(seq));
  } else {
    std::optional<R> value;
    {
      detail::LogCollector c(seq);
      value.emplace(std::forward<F>(f)());
    }
    return std::make_pair(std::move(*value), std::move(seq));
  }
}

// Replays every entry through logAt, in order.
void dumpLogSeq(const LogSeq& seq);

// Runs f collecting its messages, then replays them and yields the value.
template <class F>
auto execWriterLog(F&& f) {
  auto [value, seq] = runWriterLog(std::forward<F>(f));
  dumpLogSeq(seq);
  return std::move(value);
}

// For actions yielding a GenericResult: a failed run replays nothing, its entries go with it.
template <class F>
auto execWriterLogT(F&& f) -> std::invoke_result_t<F> {
  auto [value, seq] = runWriterLog(std::forward<F>(f));
  if (value.isOk()) dumpLogSeq(seq);
  return std::move(value);
}

}  // namespace corvel
