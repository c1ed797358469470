#pragma once

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

// The canned answers of the stand-in parsing service, read from works.json: one per known link,
// and one for every other link.
namespace fennex::standin {

struct CannedAnswer {
  int status = 200;
  std::string contentType = "application/json; charset=utf-8";
  // Either a JSON value whose strings may hold {media}, or a body sent as it is.
  std::optional<nlohmann::ordered_json> json;
  std::string text;

  // The body to send, with {media} replaced by mediaBase ("http://host:port/media").
  std::string body(std::string_view mediaBase) const;
};

class WorkCatalogue {
 public:
  // The catalogue described by a works.json text, or what is wrong with it.
  static std::expected<WorkCatalogue, std::string> fromJson(std::string_view text);

  // The answer for a link, matched exactly after trimming blanks and line breaks at both ends;
  // the answer for unknown links when none matches.
  const CannedAnswer& answerFor(std::string_view link) const;

 private:
  std::map<std::string, CannedAnswer, std::less<>> known_;
  CannedAnswer unknown_;
};

}  // namespace fennex::standin
