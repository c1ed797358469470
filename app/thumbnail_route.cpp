/*
 * Answers a thumbnail request in steps, each of which ends it with a plain-text error if it fails.
 * The Host and the token are checked before the url is read, so a refused request starts no fetch.
 * The thumbnail or its error then comes from Thumbnails, and the error's kind picks the status.
 */
#include "app/thumbnail_route.hpp"

#include <string>

#include "app/loopback_guard.hpp"
#include "codec/form.hpp"

namespace fennex {

namespace {

int statusOf(ThumbnailError::Kind kind) {
  switch (kind) {
    case ThumbnailError::Kind::tooLarge:
      return 413;
    case ThumbnailError::Kind::undecodable:
      return 415;
    case ThumbnailError::Kind::fetchFailed:
      return 502;
    case ThumbnailError::Kind::timedOut:
      return 504;
    case ThumbnailError::Kind::failed:
      break;
  }
  return 500;
}

}  // namespace

void ThumbnailRoute(Thumbnails& thumbnails, std::int64_t port, std::string_view token,
                    const net::ServerRequest& request, net::ResponseWriter& writer) {
  // Taken before anything else, so that the whole request shares one limit.
  const auto deadline = Thumbnails::Clock::now() + thumbnails.settings().timeLimit;
  if (!hostIsOurs(request.headers, port)) return net::writePlainText(writer, 403, "forbidden");
  const auto given = codec::firstQueryValue(request.rawQuery, "token");
  if (!given || !sameSecret(*given, token)) return net::writePlainText(writer, 403, "forbidden");
  const auto address = codec::firstQueryValue(request.rawQuery, "url");
  if (!address || address->empty()) return net::writePlainText(writer, 400, "missing url");

  const auto made = thumbnails.thumbnailOf(*address, deadline);
  if (!made) return net::writePlainText(writer, statusOf(made.error().kind), made.error().reason);
  // `made` shares ownership, so the picture outlives its eviction from the cache while it is being
  // written.
  const platform::Thumbnail& thumbnail = **made;
  net::HttpHeaders& headers = writer.header();
  headers.set("Content-Type", thumbnail.mediaType);
  headers.set("Content-Length", std::to_string(thumbnail.bytes.size()));
  headers.set("Cache-Control", "no-store");
  headers.set("X-Content-Type-Options", "nosniff");
  writer.writeHeader(200);
  // The status is already sent, so a failed write can no longer become an error answer.
  if (request.method != "HEAD") (void)writer.write(thumbnail.bytes);
}

}  // namespace fennex
