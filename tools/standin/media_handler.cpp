/*
 * Answers a request for one file held in memory, choosing between 405, 416, 206 and 200. The
 * method is checked first, then resolveRange decides which bytes are sent, and the headers are set
 * before writeHeader. The chosen view is then written piece by piece, without copying the file
 * here, so the bytes must stay valid until serveMedia returns.
 */
#include "tools/standin/media_handler.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>

#include "tools/standin/byte_range.hpp"

namespace fennex::standin {

namespace {

// Small enough that a client reading slowly holds back the copy, as with a file on disk.
constexpr std::size_t kPieceBytes = 64 * 1024;
constexpr std::size_t kSlowPieceBytes = 16 * 1024;

bool endsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

}  // namespace

// Goes by the name's ending alone, in lower case, and does not look at the content.
std::string_view contentTypeFor(std::string_view fileName) {
  if (endsWith(fileName, ".mp4")) return "video/mp4";
  if (endsWith(fileName, ".jpg") || endsWith(fileName, ".jpeg")) return "image/jpeg";
  if (endsWith(fileName, ".png")) return "image/png";
  if (endsWith(fileName, ".webp")) return "image/webp";
  if (endsWith(fileName, ".gif")) return "image/gif";
  return "application/octet-stream";
}

void serveMedia(std::string_view contentType, std::string_view bytes,
                const net::ServerRequest& request, net::ResponseWriter& writer,
                std::chrono::milliseconds pause) {
  auto& header = writer.header();
  if (request.method != "GET" && request.method != "HEAD") {
    header.set("Allow", "GET, HEAD");
    header.set("Content-Type", "text/plain; charset=utf-8");
    writer.writeHeader(405);
    writer.write("method not allowed\n");
    return;
  }

  const auto size = static_cast<std::uint64_t>(bytes.size());
  const auto* rangeHeader = request.headers.find("Range");
  // A missing header is passed on as empty text, which resolves to the whole file.
  const auto range = resolveRange(rangeHeader ? *rangeHeader : std::string_view(), size);
  header.set("Accept-Ranges", "bytes");
  if (range.outcome == RangeOutcome::unsatisfiable) {
    // The asterisk stands where the range would be and the size follows, so the client learns
    // which positions exist.
    header.set("Content-Range", "bytes */" + std::to_string(size));
    header.set("Content-Length", "0");
    writer.writeHeader(416);
    return;
  }

  std::string_view body = bytes;
  int status = 200;
  if (range.outcome == RangeOutcome::partial) {
    status = 206;
    // Both ends are inclusive, hence the + 1: 0 to 99 is 100 bytes.
    body = bytes.substr(range.first, range.last - range.first + 1);
    header.set("Content-Range", "bytes " + std::to_string(range.first) + "-" +
                                    std::to_string(range.last) + "/" + std::to_string(size));
  }
  header.set("Content-Type", std::string(contentType));
  // The length of the part being sent, not of the whole file.
  header.set("Content-Length", std::to_string(body.size()));
  writer.writeHeader(status);
  const auto pieceBytes = pause.count() > 0 ? kSlowPieceBytes : kPieceBytes;
  while (!body.empty()) {
    auto piece = body.substr(0, std::min(body.size(), pieceBytes));
    if (writer.write(piece)) return;  // the client has gone away
    body.remove_prefix(piece.size());
    // No wait after the last piece. A slow file of 40 KiB goes out as 16, 16 and 8 KiB with two
    // pauses.
    if (pause.count() > 0 && !body.empty()) std::this_thread::sleep_for(pause);
  }
}

}  // namespace fennex::standin
