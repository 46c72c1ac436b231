/*
 * Turns a `Response` into one JSON line and back. The member `result` chooses between the Ok and
 * Error forms through one shared tagging, and the two field tables below give the members each
 * form carries. The writer and the reader both use that same tagging object, so the wire words
 * cannot differ between the two directions.
 */
#include "response.h"

namespace vornik {
namespace {

using json::defaulted;
using json::field;

// Built once, on the first call. The words are listed in the order of the variant's alternatives:
// "ok" with Ok, then "error" with Error.
const json::Tagging<decltype(Response::result)>& response_tagging() {
  static const json::Tagging<decltype(Response::result)> tagging{
      .tag = "result", .expecting = "internally tagged enum Response", .words = {"ok", "error"}};
  return tagging;
}

}  // namespace

const json::Record<Response::Ok>& json_table(json::tag<Response::Ok>) {
  static const json::Record<Response::Ok> table{
      .description = "struct variant Response::Ok",
      .fields = {field<&Response::Ok::status>("status"), field<&Response::Ok::note>("note", defaulted)}};
  return table;
}

const json::Record<Response::Error>& json_table(json::tag<Response::Error>) {
  static const json::Record<Response::Error> table{
      .description = "struct variant Response::Error",
      .fields = {
          field<&Response::Error::message>("message"),
          field<&Response::Error::code>("code", defaulted),
          field<&Response::Error::args>("args", defaulted),
          field<&Response::Error::ask>("ask", defaulted),
          field<&Response::Error::status>("status"),
      }};
  return table;
}

std::string write_response(const Response& response) {
  std::string text;
  json::Writer out(text);
  json::write_tagged(out, response.result, response_tagging());
  return text;
}

std::expected<Response, std::string> read_response(std::string_view line) {
  auto result = json::read_tagged(line, response_tagging());
  // A refusal from the reader is passed on as it is. On success, the read variant becomes the
  // response's result.
  if (!result) return std::unexpected(std::move(result.error()));
  return Response{std::move(*result)};
}

}  // namespace vornik
