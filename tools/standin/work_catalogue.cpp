/*
 * Turns the text of works.json into a table from link to canned answer, and renders the chosen
 * answer for sending. Loading passes the fallback answer and then each listed work through the
 * same checks and stops at the first fault, so a caller gets either a complete catalogue or an
 * error text. The media address is not needed at load time: the mark stays in the stored JSON and
 * is filled in for each reply.
 */
#include "tools/standin/work_catalogue.hpp"

#include <utility>

#include "codec/json_read.hpp"
#include "codec/json_text.hpp"

namespace fennex::standin {

namespace {

using Json = nlohmann::ordered_json;

constexpr std::string_view kMediaMark = "{media}";

// Walks arrays and objects recursively and edits strings in place; object keys are left alone.
void replaceMediaMark(Json& value, std::string_view mediaBase) {
  if (value.is_string()) {
    auto& text = value.get_ref<std::string&>();
    for (auto at = text.find(kMediaMark); at != std::string::npos;
         at = text.find(kMediaMark, at + mediaBase.size())) {
      text.replace(at, kMediaMark.size(), mediaBase);
    }
  } else if (value.is_structured()) {
    for (auto& member : value) replaceMediaMark(member, mediaBase);
  }
}

std::string_view trimSpace(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n";
  auto first = text.find_first_not_of(kSpace);
  // For a blank text first is npos, and substr would throw.
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

std::expected<CannedAnswer, std::string> readAnswer(const Json& entry) {
  if (!entry.is_object()) return std::unexpected("an answer is not an object");
  CannedAnswer answer;
  if (auto status = entry.find("status"); status != entry.end()) {
    if (!status->is_number_integer() || *status < 100 || *status > 599)
      return std::unexpected("a status is not an HTTP status code");
    answer.status = status->get<int>();
  }
  if (auto type = entry.find("content_type"); type != entry.end()) {
    if (!type->is_string()) return std::unexpected("a content_type is not a text");
    answer.contentType = type->get<std::string>();
  }
  auto json = entry.find("answer");
  auto text = entry.find("text");
  // Equal results mean both keys are present or both are missing; a key whose value is null counts
  // as present.
  if ((json == entry.end()) == (text == entry.end()))
    return std::unexpected("an entry needs exactly one of answer and text");
  if (json != entry.end()) {
    answer.json = *json;
  } else {
    if (!text->is_string()) return std::unexpected("a text is not a text");
    answer.text = text->get<std::string>();
  }
  return answer;
}

}  // namespace

std::string CannedAnswer::body(std::string_view mediaBase) const {
  if (!json) return text;
  // Filled in on a copy, because the stored answer must keep its marks for the next request.
  auto filled = *json;
  replaceMediaMark(filled, mediaBase);
  return codec::compactJson(filled);
}

std::expected<WorkCatalogue, std::string> WorkCatalogue::fromJson(std::string_view text) {
  auto document = codec::parseJsonDocument(text);
  if (!document || !document->is_object()) return std::unexpected("works: not a JSON object");
  WorkCatalogue catalogue;

  // Required, because a default CannedAnswer would give unlisted links status 200 with an empty
  // body.
  auto unknown = document->find("unknown");
  if (unknown == document->end()) return std::unexpected("works: no answer for unknown links");
  auto unknownAnswer = readAnswer(*unknown);
  if (!unknownAnswer) return std::unexpected("works: unknown: " + unknownAnswer.error());
  catalogue.unknown_ = std::move(*unknownAnswer);

  auto works = document->find("works");
  if (works == document->end() || !works->is_array())
    return std::unexpected("works: no list of works");
  for (const auto& work : *works) {
    auto link = work.is_object() ? work.find("link") : work.end();
    if (!work.is_object() || link == work.end() || !link->is_string())
      return std::unexpected("works: an entry without a link");
    auto answer = readAnswer(work);
    if (!answer)
      return std::unexpected("works: " + link->get<std::string>() + ": " + answer.error());
    // emplace keeps the earlier entry and yields false for a repeated link, which fails the whole
    // load.
    if (!catalogue.known_.emplace(link->get<std::string>(), std::move(*answer)).second)
      return std::unexpected("works: " + link->get<std::string>() + " is listed twice");
  }
  return catalogue;
}

// The reference points into the catalogue, so it must not outlive it.
const CannedAnswer& WorkCatalogue::answerFor(std::string_view link) const {
  auto found = known_.find(trimSpace(link));
  return found == known_.end() ? unknown_ : found->second;
}

}  // namespace fennex::standin
