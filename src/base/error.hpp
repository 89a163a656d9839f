#pragma once
// Errors are values. An Error is an immutable message with an optional cause;
// wrapping keeps the cause so that callers can still find a typed error (such
// as the API client's apiError) through any number of wrappers.
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace zelmor {

// A typed payload an error can carry (e.g. apiError). Found through wrappers by `find<T>()`.
struct ErrorDetail {
  virtual ~ErrorDetail() = default;
};

class Error {
 public:
  Error() = default;  // the empty error: "no error"
  explicit Error(std::string message) : node_(std::make_shared<Node>(Node{std::move(message), nullptr, nullptr})) {}
  Error(std::string message, std::shared_ptr<const ErrorDetail> detail)
      : node_(std::make_shared<Node>(Node{std::move(message), nullptr, std::move(detail)})) {}

  explicit operator bool() const { return node_ != nullptr; }
  bool ok() const { return node_ == nullptr; }

  // The full text, as "%v" shows it.
  const std::string& message() const {
    static const std::string empty;
    return node_ ? node_->message : empty;
  }

  // "context: cause" with this error kept as the cause.
  Error wrap(const std::string& context) const { return wrapf(context + ": " + message()); }
  // A new error whose whole text is `text`, with this error kept as the cause ("%w" anywhere in a format).
  Error wrapf(std::string text) const {
    Error e;
    e.node_ = std::make_shared<Node>(Node{std::move(text), node_, nullptr});
    return e;
  }

  const Error cause() const {
    Error e;
    if (node_) e.node_ = node_->cause;
    return e;
  }

  // The first detail of type T in the chain, or nullptr.
  template <class T>
  const T* find() const {
    for (auto n = node_; n; n = n->cause)
      if (auto* d = dynamic_cast<const T*>(n->detail.get())) return d;
    return nullptr;
  }

  // True when this error or one of its causes is `other` (same node).
  bool is(const Error& other) const {
    for (auto n = node_; n; n = n->cause)
      if (n == other.node_) return true;
    return false;
  }

 private:
  struct Node {
    std::string message;
    std::shared_ptr<const Node> cause;
    std::shared_ptr<const ErrorDetail> detail;
  };
  std::shared_ptr<const Node> node_;
};

// Shared sentinel errors, recognised with Error::is.
const Error& errEOF();  // "EOF"

// Value-or-Error, spelled like std::expected so that a later move is a rename.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::move(value)) {}
  Result(Error err) : v_(std::move(err)) {}
  template <class U,
            class = std::enable_if_t<std::is_constructible_v<T, U&&> && !std::is_same_v<std::decay_t<U>, Error> &&
                                     !std::is_same_v<std::decay_t<U>, Result>>>
  Result(U&& u) : v_(T(std::forward<U>(u))) {}

  bool has_value() const { return v_.index() == 0; }
  explicit operator bool() const { return has_value(); }
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  const Error& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, Error> v_;
};

}  // namespace zelmor
