/*
 * Turns requests into JSON lines and back. Each request is an object whose "op" member names the
 * operation, and whose other members are that operation's fields, each variant having its own
 * field table. read_request uses the tagging to pick the variant from the "op" word and then reads
 * the variant's fields. write_request writes the same shape, and op_word maps a request back to
 * its word. The tables are function-local statics, built on first use and shared by every later
 * call.
 */
#include "request.h"

namespace vornik {
namespace {

using json::defaulted;
using json::field;
using R = Request;

// The words must stay in the order of Request::Op's alternatives, because op_word looks a word up
// by op.index(): index 0 gives "status", index 12 "sign_in_again". A new operation needs its word
// at the same position as its alternative.
const json::Tagging<Request::Op>& request_tagging() {
  static const json::Tagging<Request::Op> tagging{
      .tag = "op",
      .expecting = "internally tagged enum Request",
      .words = {"status", "sign_in", "change_password", "connect", "disconnect", "sign_out", "remove_pc",
                "set_auto_connect", "add_profile", "select_profile", "rename_profile", "edit_identity",
                "sign_in_again", "sign_out_profile", "delete_profile", "sign_in_and_delete"}};
  return tagging;
}

// An operation without fields: every member it is given is skipped, every element refused.
template <class Op>
const json::Record<Op>& no_fields(std::string_view description) {
  // There is one static per instantiated Op type, so the description from the first call for a
  // type stays for every later call.
  static const json::Record<Op> table{.description = description, .fields = {}};
  return table;
}

}  // namespace

// The five field-less operations share no_fields, each with its own description naming it as a
// unit variant.
const json::Record<R::Status>& json_table(json::tag<R::Status>) { return no_fields<R::Status>("unit variant Request::Status"); }
const json::Record<R::Connect>& json_table(json::tag<R::Connect>) { return no_fields<R::Connect>("unit variant Request::Connect"); }
const json::Record<R::Disconnect>& json_table(json::tag<R::Disconnect>) {
  return no_fields<R::Disconnect>("unit variant Request::Disconnect");
}
const json::Record<R::SignOut>& json_table(json::tag<R::SignOut>) { return no_fields<R::SignOut>("unit variant Request::SignOut"); }
const json::Record<R::RemovePc>& json_table(json::tag<R::RemovePc>) {
  return no_fields<R::RemovePc>("unit variant Request::RemovePc");
}

// The strings given to field are the JSON member names. Sign-in carries the password in the
// request.
const json::Record<R::SignIn>& json_table(json::tag<R::SignIn>) {
  static const json::Record<R::SignIn> table{
      .description = "struct variant Request::SignIn",
      .fields = {field<&R::SignIn::server>("server"), field<&R::SignIn::username>("username"),
                 field<&R::SignIn::password>("password")}};
  return table;
}

// The member "new" fills new_password; "current" is the password in use now.
const json::Record<R::ChangePassword>& json_table(json::tag<R::ChangePassword>) {
  static const json::Record<R::ChangePassword> table{
      .description = "struct variant Request::ChangePassword",
      .fields = {field<&R::ChangePassword::current>("current"), field<&R::ChangePassword::new_password>("new")}};
  return table;
}

const json::Record<R::SetAutoConnect>& json_table(json::tag<R::SetAutoConnect>) {
  static const json::Record<R::SetAutoConnect> table{
      .description = "struct variant Request::SetAutoConnect", .fields = {field<&R::SetAutoConnect::on>("on")}};
  return table;
}

// Only label carries defaulted, so a request may leave it out; check_label and default_label in
// profiles.h are what give a label its final form.
const json::Record<R::AddProfile>& json_table(json::tag<R::AddProfile>) {
  static const json::Record<R::AddProfile> table{
      .description = "struct variant Request::AddProfile",
      .fields = {field<&R::AddProfile::server>("server"), field<&R::AddProfile::username>("username"),
                 field<&R::AddProfile::password>("password"), field<&R::AddProfile::label>("label", defaulted)}};
  return table;
}

// connect is a member of its own, so selecting a profile and connecting can come in one request.
const json::Record<R::SelectProfile>& json_table(json::tag<R::SelectProfile>) {
  static const json::Record<R::SelectProfile> table{
      .description = "struct variant Request::SelectProfile",
      .fields = {field<&R::SelectProfile::id>("id"), field<&R::SelectProfile::connect>("connect")}};
  return table;
}

const json::Record<R::RenameProfile>& json_table(json::tag<R::RenameProfile>) {
  static const json::Record<R::RenameProfile> table{
      .description = "struct variant Request::RenameProfile",
      .fields = {field<&R::RenameProfile::id>("id"), field<&R::RenameProfile::label>("label")}};
  return table;
}

const json::Record<R::EditIdentity>& json_table(json::tag<R::EditIdentity>) {
  static const json::Record<R::EditIdentity> table{
      .description = "struct variant Request::EditIdentity",
      .fields = {field<&R::EditIdentity::id>("id"), field<&R::EditIdentity::server>("server"),
                 field<&R::EditIdentity::username>("username"), field<&R::EditIdentity::password>("password"),
                 field<&R::EditIdentity::label>("label", defaulted)}};
  return table;
}

const json::Record<R::SignInAgain>& json_table(json::tag<R::SignInAgain>) {
  static const json::Record<R::SignInAgain> table{
      .description = "struct variant Request::SignInAgain",
      .fields = {field<&R::SignInAgain::id>("id"), field<&R::SignInAgain::password>("password")}};
  return table;
}

const json::Record<R::SignOutProfile>& json_table(json::tag<R::SignOutProfile>) {
  static const json::Record<R::SignOutProfile> table{
      .description = "struct variant Request::SignOutProfile", .fields = {field<&R::SignOutProfile::id>("id")}};
  return table;
}

// local_only sits beside id here; sign_in_and_delete instead carries a password for the sign-in
// steps of delete_steps.
const json::Record<R::DeleteProfile>& json_table(json::tag<R::DeleteProfile>) {
  static const json::Record<R::DeleteProfile> table{
      .description = "struct variant Request::DeleteProfile",
      .fields = {field<&R::DeleteProfile::id>("id"), field<&R::DeleteProfile::local_only>("local_only")}};
  return table;
}

const json::Record<R::SignInAndDelete>& json_table(json::tag<R::SignInAndDelete>) {
  static const json::Record<R::SignInAndDelete> table{
      .description = "struct variant Request::SignInAndDelete",
      .fields = {field<&R::SignInAndDelete::id>("id"), field<&R::SignInAndDelete::password>("password")}};
  return table;
}

// The word comes from the same list read_request matches against, so a written request reads back
// under the same variant.
std::string_view op_word(const Request& request) { return request_tagging().words[request.op.index()]; }

// The writer fills text with the tag and the variant's fields, and text is returned once
// write_tagged has finished.
std::string write_request(const Request& request) {
  std::string text;
  json::Writer out(text);
  json::write_tagged(out, request.op, request_tagging());
  return text;
}

// A reading error is passed on unchanged as the error text. On success, the read variant is moved
// into a new Request with no copy of its strings.
std::expected<Request, std::string> read_request(std::string_view line) {
  auto op = json::read_tagged(line, request_tagging());
  if (!op) return std::unexpected(std::move(op.error()));
  return Request{std::move(*op)};
}

}  // namespace vornik
