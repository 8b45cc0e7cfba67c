/*
 * Turns the text of a type expression into a description tree and renders such trees as check
 * expressions or in constructor form. TyParser reads the text into a TyExpr tree, describe maps
 * that tree to a PyType, and pyType joins the two steps. A syntax error leaves the parser as an
 * empty optional and becomes a Bad result in pyType, while a form that parses but has no
 * description fails in describe. Equality, ordering and rendering then walk the finished tree
 * recursively.
 */
#include "Corvel/THH/PyType.hpp"

#include "Corvel/THH/Registry.hpp"

#include <cctype>
#include <optional>

#include "Corvel/Show.hpp"

namespace corvel {

PyType PyType::PTMaybe(PyType inner) {
  PyType t(PyTypeCase::PTMaybe);
  t.parts_ = std::make_shared<const std::vector<PyType>>(std::vector<PyType>{std::move(inner)});
  return t;
}

// The former goes in slot 0 and the arguments follow in order; inner() and args() rely on this
// layout. An empty argument list is accepted and renders as a call with empty parentheses.
PyType PyType::PTApp(PyType former, std::vector<PyType> args) {
  PyType t(PyTypeCase::PTApp);
  std::vector<PyType> parts;
  parts.reserve(args.size() + 1);
  parts.push_back(std::move(former));
  for (auto& a : args) parts.push_back(std::move(a));
  t.parts_ = std::make_shared<const std::vector<PyType>>(std::move(parts));
  return t;
}

PyType PyType::PTOther(std::string name) {
  PyType t(PyTypeCase::PTOther);
  t.name_ = std::move(name);
  return t;
}

std::vector<PyType> PyType::args() const {
  // The test on the case comes first because simple cases have a null parts_, and PTMaybe keeps
  // its inner type there, which is not an argument.
  if (kind_ != PyTypeCase::PTApp) return {};
  return std::vector<PyType>(parts_->begin() + 1, parts_->end());
}

namespace {
// Stands in for a null parts_, so the comparisons below can treat a childless description as one
// with zero parts instead of dereferencing null.
const std::vector<PyType>& noParts() {
  static const std::vector<PyType> empty;
  return empty;
}
}  // namespace

bool operator==(const PyType& a, const PyType& b) {
  if (a.kind_ != b.kind_ || a.name_ != b.name_) return false;
  const auto& pa = a.parts_ ? *a.parts_ : noParts();
  const auto& pb = b.parts_ ? *b.parts_ : noParts();
  return pa == pb;
}

// When one part list is a prefix of the other, the shorter sorts first: parts {PTListOf, Int} come
// before {PTListOf, Int, Int}.
std::strong_ordering operator<=>(const PyType& a, const PyType& b) {
  if (auto c = a.kind_ <=> b.kind_; c != 0) return c;
  if (auto c = a.name_.compare(b.name_); c != 0) return c < 0 ? std::strong_ordering::less : std::strong_ordering::greater;
  const auto& pa = a.parts_ ? *a.parts_ : noParts();
  const auto& pb = b.parts_ ? *b.parts_ : noParts();
  return std::lexicographical_compare_three_way(pa.begin(), pa.end(), pb.begin(), pb.end());
}

// ---- renderings -------------------------------------------------------------------------------------

namespace {

void render(const PyType& t, std::string& out) {
  switch (t.kind()) {
    case PyTypeCase::PTMaybe: {
      const PyType& in = t.inner();
      // The short names apply to a bare former or name only. "Map" made optional gives
      // ht.TMaybeDict, but "Map String Int" is a PTApp and takes the general branch:
      // ht.TMaybe(ht.TDictOf(ht.TString, ht.TInt)).
      if (in.kind() == PyTypeCase::PTDictOf) {
        out.append("ht.TMaybeDict");
      } else if (in.kind() == PyTypeCase::PTListOf) {
        out.append("ht.TMaybeList");
      } else if (in.kind() == PyTypeCase::PTOther && in.name() == "Bool") {
        out.append("ht.TMaybeBool");
      } else if (in.kind() == PyTypeCase::PTOther && in.name() == "NonEmptyString") {
        out.append("ht.TMaybeString");
      } else {
        out.append("ht.TMaybe(");
        render(in, out);
        out.push_back(')');
      }
      return;
    }
    case PyTypeCase::PTApp: {
      render(t.inner(), out);
      out.push_back('(');
      bool first = true;
      // args() returns a fresh vector; the range-for keeps that temporary alive until the loop
      // ends.
      for (const auto& a : t.args()) {
        if (!first) out.append(", ");
        first = false;
        render(a, out);
      }
      out.push_back(')');
      return;
    }
    case PyTypeCase::PTOther:
      out.append("ht.T").append(t.name());
      return;
    case PyTypeCase::PTAny:
      out.append("ht.TAny");
      return;
    case PyTypeCase::PTDictOf:
      out.append("ht.TDictOf");
      return;
    case PyTypeCase::PTListOf:
      out.append("ht.TListOf");
      return;
    case PyTypeCase::PTNone:
      out.append("ht.TNone");
      return;
    case PyTypeCase::PTObject:
      out.append("ht.TObject");
      return;
    case PyTypeCase::PTOr:
      out.append("ht.TOr");
      return;
    case PyTypeCase::PTSetOf:
      out.append("ht.TSetOf");
      return;
    case PyTypeCase::PTTupleOf:
      out.append("ht.TTupleOf");
      return;
  }
}

}  // namespace

std::string showValue(const PyType& t) {
  std::string out;
  render(t, out);
  return out;
}

std::string showValueList(const std::vector<PyType>& ts) {
  std::string out = "[";
  for (std::size_t i = 0; i < ts.size(); ++i) {
    // No space follows the comma here, unlike between the arguments of a PTApp.
    if (i > 0) out.push_back(',');
    render(ts[i], out);
  }
  out.push_back(']');
  return out;
}

void showsPrecPyType(int prec, const PyType& t, std::string& out) {
  switch (t.kind()) {
    case PyTypeCase::PTMaybe:
      showCon(prec, out, "PTMaybe", t.inner());
      return;
    case PyTypeCase::PTApp:
      showCon(prec, out, "PTApp", t.inner(), t.args());
      return;
    case PyTypeCase::PTOther:
      showCon(prec, out, "PTOther", t.name());
      return;
    // The remaining cases carry no data, so the case name is the whole text. A new case with parts
    // or a name needs its own branch above, or its data is silently dropped.
    default:
      out.append(enumName(t.kind()));
      return;
  }
}

// ---- describing a type expression ----------------------------------------------------------------------

namespace {

// A parsed type expression.
struct TyExpr {
  // The parser fills this struct with positional braces, so reordering the fields means changing
  // each of those initialisers.
  enum Kind { Con, ListCon, TupleCon, App, Var, Arrow } kind;
  std::string name;  // Con: last component of the name; Var: the variable
  int arity = 0;     // TupleCon
  std::string src;   // the source text, for messages
  std::vector<TyExpr> sub;  // App: {function, argument}; Arrow: {from, to}
};

// Recursive descent over three levels: type is a btype with an optional arrow, btype is a run of
// atypes, atype is a name or a bracketed form. The parser holds a view, so the text must outlive
// it, and pos_ is never rewound to the start, so one instance parses one text.
class TyParser {
 public:
  explicit TyParser(std::string_view s) : s_(s) {}

  std::optional<TyExpr> parseAll() {
    auto t = type();
    skipSpace();
    // Leftover text is a failure too: "Int)" parses Int and then stops before the end.
    if (!t || pos_ != s_.size()) return std::nullopt;
    return t;
  }

 private:
  void skipSpace() {
    while (pos_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[pos_]))) ++pos_;
  }
  // Leading space stays consumed even when the token does not match, which is why source texts are
  // cut with trimmed.
  bool eat(std::string_view tok) {
    skipSpace();
    if (s_.substr(pos_, tok.size()) != tok) return false;
    pos_ += tok.size();
    return true;
  }
  static bool identStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
  static bool identChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '\'';
  }

  std::optional<TyExpr> type() {
    std::size_t start = (skipSpace(), pos_);
    auto from = btype();
    if (!from) return std::nullopt;
    if (!eat("->")) return from;
    // Recursing on the right makes arrows group to the right: "A -> B -> C" is A -> (B -> C).
    auto to = type();
    if (!to) return std::nullopt;
    TyExpr t{TyExpr::Arrow, "", 0, std::string(trimmed(start)), {std::move(*from), std::move(*to)}};
    return t;
  }

  std::string_view trimmed(std::size_t start) {
    std::string_view v = s_.substr(start, pos_ - start);
    while (!v.empty() && std::isspace(static_cast<unsigned char>(v.back()))) v.remove_suffix(1);
    return v;
  }

  // Application groups to the left: "Map String Int" becomes App(App(Map, String), Int), the shape
  // that describe unwinds.
  std::optional<TyExpr> btype() {
    std::size_t start = (skipSpace(), pos_);
    auto f = atype();
    if (!f) return std::nullopt;
    for (;;) {
      std::size_t save = pos_;
      skipSpace();
      if (pos_ >= s_.size() || !(identStart(s_[pos_]) || s_[pos_] == '(' || s_[pos_] == '[')) {
        pos_ = save;
        return f;
      }
      auto x = atype();
      // Once the next character can start an atom, that atom must parse; "Set [" fails as a whole
      // rather than yielding Set.
      if (!x) return std::nullopt;
      TyExpr app{TyExpr::App, "", 0, std::string(trimmed(start)), {std::move(*f), std::move(*x)}};
      f = std::move(app);
    }
  }

  std::optional<TyExpr> atype() {
    skipSpace();
    std::size_t start = pos_;
    if (pos_ >= s_.size()) return std::nullopt;
    char c = s_[pos_];
    if (identStart(c)) {
      // A possibly qualified name: components separated by dots.
      std::string last;
      for (;;) {
        std::size_t b = pos_;
        while (pos_ < s_.size() && identChar(s_[pos_])) ++pos_;
        last = std::string(s_.substr(b, pos_ - b));
        // A dot counts as a separator only when a name follows it. "Data.Map.Map" ends with last =
        // "Map", while in "Map." the dot stays unread and parseAll refuses the text.
        if (pos_ + 1 < s_.size() && s_[pos_] == '.' && identStart(s_[pos_ + 1])) {
          ++pos_;
          continue;
        }
        break;
      }
      // The first character of the whole qualified name decides, not that of its last component; a
      // leading underscore counts as a constructor.
      bool isVar = !std::isupper(static_cast<unsigned char>(s_[start])) && s_[start] != '_';
      return TyExpr{isVar ? TyExpr::Var : TyExpr::Con, last, 0, std::string(trimmed(start)), {}};
    }
    if (c == '[') {
      ++pos_;
      if (eat("]")) return TyExpr{TyExpr::ListCon, "", 0, "[]", {}};
      auto el = type();
      if (!el || !eat("]")) return std::nullopt;
      TyExpr list{TyExpr::ListCon, "", 0, "[]", {}};
      // "[String]" yields the same tree shape as "[] String", so describe needs no separate case
      // for it.
      return TyExpr{TyExpr::App, "", 0, std::string(trimmed(start)), {std::move(list), std::move(*el)}};
    }
    if (c == '(') {
      ++pos_;
      if (eat(")")) return TyExpr{TyExpr::TupleCon, "", 0, "()", {}};
      if (eat(",")) {
        // The first comma already means two places and each further one adds a place: "(,,)" gives
        // 3.
        int arity = 2;
        while (eat(",")) ++arity;
        if (!eat(")")) return std::nullopt;
        return TyExpr{TyExpr::TupleCon, "", arity, std::string(trimmed(start)), {}};
      }
      std::vector<TyExpr> elems;
      for (;;) {
        auto el = type();
        if (!el) return std::nullopt;
        elems.push_back(std::move(*el));
        if (eat(")")) break;
        if (!eat(",")) return std::nullopt;
      }
      // Parentheses around one type only group, so the element is returned as it is and its source
      // text leaves them out.
      if (elems.size() == 1) return std::move(elems[0]);
      // (a, b) is the tuple former applied to its elements.
      TyExpr f{TyExpr::TupleCon, "", static_cast<int>(elems.size()), "", {}};
      // Wraps once per element, so "(A, B)" becomes App(App(tuple, A), B). The inner nodes get no
      // source text; describe quotes the text of variables and arrows only.
      for (auto& el : elems) f = TyExpr{TyExpr::App, "", 0, "", {std::move(f), std::move(el)}};
      f.src = std::string(trimmed(start));
      return f;
    }
    return std::nullopt;
  }

  std::string_view s_;
  std::size_t pos_ = 0;
};

Result<PyType> unhandled(const TyExpr& t) { return Result<PyType>::bad("unhandled case for type " + t.src); }

// The head is described before the arguments and the first failure is returned, so "Map a b"
// reports a. Names without a case of their own become PTOther and are not checked against any
// list.
Result<PyType> describe(const TyExpr& t) {
  // Split ((T a) b) into the head T and the arguments a, b.
  std::vector<const TyExpr*> args;
  const TyExpr* head = &t;
  // Walking inward meets the last argument first: "Map String Int" collects Int, then String. The
  // reverse iteration below restores the written order.
  while (head->kind == TyExpr::App) {
    args.push_back(&head->sub[1]);
    head = &head->sub[0];
  }
  if (!args.empty()) {
    // The loop has stripped each App, so this call goes straight to the switch.
    auto f = describe(*head);
    if (f.isBad()) return f;
    std::vector<PyType> described;
    for (auto it = args.rbegin(); it != args.rend(); ++it) {
      auto a = describe(**it);
      if (a.isBad()) return a;
      described.push_back(a.value());
    }
    return Result<PyType>::ok(PyType::PTApp(f.value(), std::move(described)));
  }
  switch (head->kind) {
    case TyExpr::ListCon:
      return Result<PyType>::ok(PyType::PTListOf());
    case TyExpr::TupleCon:
      // Arity 0 is the unit "()"; larger tuples share one former, their size showing only in the
      // arguments applied to it.
      return Result<PyType>::ok(head->arity == 0 ? PyType::PTNone() : PyType::PTTupleOf());
    case TyExpr::Con: {
      const std::string& n = head->name;
      if (n == "Either") return Result<PyType>::ok(PyType::PTOr());
      if (n == "GenericContainer" || n == "Map") return Result<PyType>::ok(PyType::PTDictOf());
      if (n == "JSObject") return Result<PyType>::ok(PyType::PTObject());
      if (n == "JSValue") return Result<PyType>::ok(PyType::PTAny());
      if (n == "ListSet" || n == "Set") return Result<PyType>::ok(PyType::PTSetOf());
      return Result<PyType>::ok(PyType::PTOther(n));
    }
    default:
      return unhandled(*head);
  }
}

}  // namespace

Result<PyType> pyType(std::string_view typeExpr) {
  auto parsed = TyParser(typeExpr).parseAll();
  // A syntax error has no single part to blame, so the whole text is quoted: "[a" reports "[a",
  // whereas "[a]" parses and describe reports a.
  if (!parsed) return Result<PyType>::bad("unhandled case for type " + std::string(typeExpr));
  return describe(*parsed);
}

Result<PyType> pyOptionalType(bool optional, std::string_view typeExpr) {
  auto t = pyType(typeExpr);
  // A failure passes through unchanged whether or not the type is optional.
  if (t.isBad() || !optional) return t;
  return Result<PyType>::ok(PyType::PTMaybe(t.value()));
}

}  // namespace corvel

CORVEL_DECLARATIONS(PyType) {
  r.enumeration<corvel::PyTypeCase>();
}
