/*
 * Turns member functions of native objects into named entries that take a JSON array and answer
 * JSON or an error text. A call first passes decodeArgs, which checks the array's shape and runs
 * one ArgDecoder per parameter type; the method is entered only when every argument decoded.
 * ResultEncoder then maps what it returned to an Outcome. Nothing here catches exceptions, so one
 * thrown by the method leaves through `invoke`.
 */
#pragma once

#include <concepts>
#include <cstdint>
#include <expected>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

// Binding of native operations to page calls: arguments arrive as a JSON array and are decoded
// against the operation's C++ parameter types; the result goes back as JSON.
namespace fennex {

// The value of a call, or the text that rejects the page's promise.
using Outcome = std::expected<nlohmann::ordered_json, std::string>;

struct Operation {
  std::string name;
  std::function<Outcome(const nlohmann::json& args)> invoke;
};

using OperationTable = std::vector<Operation>;

namespace detail {

// Declared without a body, so binding a method whose parameter type has no specialization fails to
// compile.
template <class T>
struct ArgDecoder;

template <>
struct ArgDecoder<std::string> {
  static std::expected<std::string, std::string> decode(const nlohmann::json& v) {
    if (v.is_null()) return std::string{};  // null leaves the parameter at its empty value
    if (!v.is_string())
      return std::unexpected(std::string("expected a string, got ") + v.type_name());
    return v.get<std::string>();
  }
};

// Takes every integral type but bool, so true passed for a number is rejected, just as 1 is for a
// bool.
template <std::integral T>
requires(!std::same_as<T, bool>) struct ArgDecoder<T> {
  static std::expected<T, std::string> decode(const nlohmann::json& v) {
    if (v.is_null()) return T{};
    // Unsigned values come first because is_number_integer() also holds for them, and reading one
    // above the int64 maximum as signed would change it.
    if (v.is_number_unsigned()) {
      auto u = v.get<std::uint64_t>();
      if (u > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
        return std::unexpected("number " + v.dump() + " is out of range");
      return static_cast<T>(u);
    }
    if (v.is_number_integer()) {
      auto i = v.get<std::int64_t>();
      // The std::cmp functions compare by value across signedness: for an unsigned T, -1 is below
      // the minimum 0 and is rejected rather than wrapped.
      if (std::cmp_less(i, std::numeric_limits<T>::min()) ||
          std::cmp_greater(i, std::numeric_limits<T>::max()))
        return std::unexpected("number " + v.dump() + " is out of range");
      return static_cast<T>(i);
    }
    // Floats end here even when whole: 3.0 is rejected, with the number in the text.
    return std::unexpected(std::string("expected a whole number, got ") +
                           (v.is_number_float() ? "number " + v.dump() : v.type_name()));
  }
};

template <>
struct ArgDecoder<bool> {
  static std::expected<bool, std::string> decode(const nlohmann::json& v) {
    if (v.is_null()) return false;
    if (!v.is_boolean())
      return std::unexpected(std::string("expected true or false, got ") + v.type_name());
    return v.get<bool>();
  }
};

template <class T>
struct ArgDecoder<std::vector<T>> {
  static std::expected<std::vector<T>, std::string> decode(const nlohmann::json& v) {
    std::vector<T> out;
    if (v.is_null()) return out;
    if (!v.is_array())
      return std::unexpected(std::string("expected an array, got ") + v.type_name());
    out.reserve(v.size());
    for (std::size_t i = 0; i < v.size(); ++i) {
      // Recursion through ArgDecoder handles nested arrays, and a null entry becomes T's empty
      // value. The first bad entry rejects the whole array.
      auto item = ArgDecoder<T>::decode(v[i]);
      if (!item) return std::unexpected("entry " + std::to_string(i) + ": " + item.error());
      out.push_back(std::move(*item));
    }
    return out;
  }
};

template <class R>
struct ResultEncoder {
  static Outcome encode(R&& r) { return nlohmann::ordered_json(std::forward<R>(r)); }
};

template <class E>
struct ResultEncoder<std::expected<void, E>> {
  static Outcome encode(std::expected<void, E>&& r) {
    // The method's own error becomes the rejection text, so E must convert to std::string.
    if (!r) return std::unexpected(std::string(r.error()));
    return nullptr;
  }
};

template <class T>
struct ResultEncoder<std::optional<T>> {
  static Outcome encode(std::optional<T>&& r) {
    // An empty optional is a successful call whose value is JSON null, not a rejection.
    if (!r) return nullptr;
    return nlohmann::ordered_json(std::move(*r));
  }
};

template <class... A, std::size_t... I>
std::expected<std::tuple<std::decay_t<A>...>, std::string> decodeArgs(const nlohmann::json& args,
                                                                      std::index_sequence<I...>) {
  constexpr std::size_t count = sizeof...(A);
  if (!args.is_array())
    return std::unexpected(std::string("error parsing arguments: expected an array, got ") +
                           args.type_name());
  // The count must match exactly; a parameter left empty still needs an explicit null.
  if (args.size() != count)
    return std::unexpected("error parsing arguments: expected " + std::to_string(count) +
                           " argument" + (count == 1 ? "" : "s") + ", got " +
                           std::to_string(args.size()));
  // Decodes all arguments, even after one has failed; the fold below keeps the first error.
  // Arguments count from 1 but array entries from 0: [["a", 5]] for a string vector gives
  // "argument 1: entry 1: expected a string, got number".
  std::tuple<std::expected<std::decay_t<A>, std::string>...> decoded{
      ArgDecoder<std::decay_t<A>>::decode(args[I])...};
  std::string error;
  ((error.empty() && !std::get<I>(decoded)
        ? void(error = "error parsing arguments: argument " + std::to_string(I + 1) + ": " +
                       std::get<I>(decoded).error())
        : void()),
   ...);
  if (!error.empty()) return std::unexpected(error);
  // Dereferencing is valid only because the return above has ruled out every failed decode.
  return std::tuple<std::decay_t<A>...>{std::move(*std::get<I>(decoded))...};
}

}  // namespace detail

// operation("Name", object, &Class::Method): one line per operation in the table.
template <class Obj, class R, class... A>
Operation operation(std::string name, Obj& object, R (Obj::*method)(A...)) {
  // The entry holds a reference to `object`, which must outlive every copy of the Operation.
  return Operation{
      std::move(name), [&object, method](const nlohmann::json& args) -> Outcome {
        auto decoded = detail::decodeArgs<A...>(args, std::index_sequence_for<A...>{});
        if (!decoded) return std::unexpected(decoded.error());
        if constexpr (std::is_void_v<R>) {
          // The decoded tuple belongs to this call alone, so its values are moved into the method;
          // a non-const reference parameter would not bind to them.
          std::apply([&](auto&&... a) { (object.*method)(std::move(a)...); }, std::move(*decoded));
          return nullptr;
        } else {
          return detail::ResultEncoder<R>::encode(std::apply(
              [&](auto&&... a) { return (object.*method)(std::move(a)...); }, std::move(*decoded)));
        }
      }};
}

}  // namespace fennex
