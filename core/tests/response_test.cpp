/*
 * Tests the response codec. write_response writes an Ok or Error Response as a one-line JSON
 * object with result first, and read_response reads that form or an array form back, or returns an
 * error text. S, the written default Status, is spliced into most expected lines so the status
 * member never has to be spelled out. outcome folds success and refusal into one string, and round
 * trips check that writing what was read gives the same text.
 */
#include "response.h"

#include <gtest/gtest.h>

#include <string>

#include "status_sample.h"

namespace vornik {
namespace {

// Writes a Status through json::write_text; the response writer must embed exactly this text,
// which lets the expectations be built by concatenation.
std::string status_text(const Status& status) { return json::write_text(status); }

const std::string S = status_text(Status{});

TEST(ResponseWriter, WritesResultFirstThenEveryMemberOfTheForm) {
  // An Ok without a note still writes "note":null. In the next row args given as ws then name come
  // out as name then ws, so args are written in key order.
  EXPECT_EQ(write_response({Response::Ok{Status{}, std::nullopt}}), R"({"result":"ok","status":)" + S + R"(,"note":null})");
  EXPECT_EQ(write_response({Response::Ok{Status{}, Note{"Signed in.", "signed_in", {{"ws", "a"}, {"name", "b"}}}}}),
            R"({"result":"ok","status":)" + S +
                R"(,"note":{"text":"Signed in.","code":"signed_in","args":{"name":"b","ws":"a"}}})");
  // An Error writes message, code, args, ask and status in that order even when they are empty.
  EXPECT_EQ(write_response({Response::Error{"It failed.", "", {}, "", Status{}}}),
            R"({"result":"error","message":"It failed.","code":"","args":{},"ask":"","status":)" + S + "}");
  EXPECT_EQ(write_response({Response::Error{"m \"x\"", "c", {{"ws", "w"}, {"name", "n"}}, "password", Status{}}}),
            R"({"result":"error","message":"m \"x\"","code":"c","args":{"name":"n","ws":"w"},"ask":"password","status":)" +
                S + "}");
}

TEST(ResponseWriter, WritesOneLineWithoutLineBreaks) {
  Status status = sample::busy_status();
  // Line breaks in the status, the message and an arg value must all be escaped, since a response
  // is one line and a raw newline would split it.
  status.message = "line one\nline two\r\n";
  const std::string text = write_response({Response::Error{"a\nb", "", {{"k", "\n"}}, "", status}});
  EXPECT_EQ(text.find('\n'), std::string::npos);
  EXPECT_EQ(text.find('\r'), std::string::npos);
}

TEST(ResponseReader, ReadsBackWhatWasWritten) {
  const Response responses[] = {
      {Response::Ok{sample::busy_status(), std::nullopt}},
      {Response::Ok{Status{}, Note{"t", "", {}}}},
      {Response::Ok{sample::busy_status(), Note{"Profile {name} added.", "profile_added", {{"name", "Home"}}}}},
      {Response::Error{"m", "c", {{"a", "1"}, {"b", "\"2\""}}, "local_only", sample::busy_status()}},
      {Response::Error{"", "", {}, "", Status{}}},
  };
  for (const Response& response : responses) {
    const std::string text = write_response(response);
    auto back = read_response(text);
    ASSERT_TRUE(back.has_value()) << text << ": " << back.error();
    EXPECT_EQ(*back, response) << text;
    // Writing what was read must reproduce the text exactly, so reading neither loses nor adds a
    // member.
    EXPECT_EQ(write_response(*back), text);
  }
}

struct Case {
  std::string line;
  std::string expected;
};

std::string outcome(const std::string& line) {
  auto response = read_response(line);
  return response ? write_response(*response) : response.error();
}

// The forms most rows reduce to: an Ok with no note, and an Error whose only non-empty member
// besides status is message.
const std::string ok_none = R"({"result":"ok","status":)" + S + R"(,"note":null})";
const std::string error_plain = R"({"result":"error","message":"m","code":"","args":{},"ask":"","status":)" + S + "}";

TEST(ResponseReader, ReadsBothFormsByTheRecordRules) {
  // A missing note reads as null, and unknown members are ignored even when their names belong to
  // the other variant. In an Error, code, args and ask may be left out and read as empty; when a
  // key repeats inside args, the last value wins. The array form gives result, then the members by
  // position, with the note optional for Ok; values are kept as given, so the code " c" keeps its
  // blank.
  const Case cases[] = {
      {R"({"result":"ok","status":)" + S + "}", ok_none},
      {R"({"result":"ok","status":)" + S + R"(,"note":null})", ok_none},
      {R"({"status":)" + S + R"(,"x":[1,{"y":null}],"message":5,"result":"ok"})", ok_none},
      {R"({"result":"ok","status":)" + S + R"(,"note":{"code":"c","text":"t"}})",
       R"({"result":"ok","status":)" + S + R"(,"note":{"text":"t","code":"c","args":{}}})"},
      {R"({"result":"error","message":"m","status":)" + S + "}", error_plain},
      {R"({"status":)" + S + R"(,"message":"m","note":7,"result":"error"})", error_plain},
      {R"({"result":"error","message":"m","args":{"ws":"1","name":"2","name":"3"},"status":)" + S + "}",
       R"({"result":"error","message":"m","code":"","args":{"name":"3","ws":"1"},"ask":"","status":)" + S + "}"},
      {R"(["ok",)" + S + "]", ok_none},
      {R"(["ok",)" + S + ",null]", ok_none},
      {R"(["error","m"," c",{"k":"v"},"password",)" + S + "]",
       R"({"result":"error","message":"m","code":" c","args":{"k":"v"},"ask":"password","status":)" + S + "}"},
      {" " + ok_none + " \r\n", ok_none},
      // The records inside may also be given as arrays of their members' values.
      {R"({"result":"ok","status":[false,"","","","","",false,"",[],[],[],0,0,0,false,""]})", ok_none},
      {R"({"result":"ok","status":)" + S + R"(,"note":["t","c"]})",
       R"({"result":"ok","status":)" + S + R"(,"note":{"text":"t","code":"c","args":{}}})"},
  };
  for (const Case& c : cases) EXPECT_EQ(outcome(c.line), c.expected) << c.line;
}

TEST(ResponseReader, RefusesWithTheReadersTexts) {
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"5", "invalid type: integer `5`, expected internally tagged enum Response at line 1 column 1"},
      {R"({"status":)" + S + "}", "missing field `result` at line 1 column " + std::to_string(S.size() + 11)},
      {R"({"result":"Ok","status":)" + S + "}", "unknown variant `Ok`, expected `ok` or `error` at line 1 column 14"},
      {R"({"result":5})", "invalid type: integer `5`, expected variant identifier at line 1 column 11"},
      {R"({"result":"ok","result":"ok"})", "duplicate field `result` at line 1 column 23"},
      {ok_none + "x", "trailing characters at line 1 column " + std::to_string(ok_none.size() + 1)},
      {R"({"result":"ok"})", "missing field `status`"},
      {R"({"result":"ok","note":null})", "missing field `status`"},
      {R"({"result":"error","status":)" + S + "}", "missing field `message`"},
      {R"({"result":"error"})", "missing field `message`"},
      {R"({"result":"error","message":"m"})", "missing field `status`"},
      {R"({"result":"error","code":5})", "invalid type: integer `5`, expected a string"},
      {R"({"result":"error","message":"m","ask":null,"status":)" + S + "}", "invalid type: null, expected a string"},
      {R"({"result":"error","message":null,"status":)" + S + "}", "invalid type: null, expected a string"},
      {R"({"result":"error","message":"m","args":{"a":5},"status":)" + S + "}",
       "invalid type: integer `5`, expected a string"},
      {R"({"result":"error","message":"m","args":[],"status":)" + S + "}", "invalid type: sequence, expected a map"},
      {R"({"result":"error","message":"m","args":null,"status":)" + S + "}", "invalid type: null, expected a map"},
      {R"({"result":"error","message":"m","message":"n","status":)" + S + "}", "duplicate field `message`"},
      {R"({"result":"ok","status":"x"})", "invalid type: string \"x\", expected struct Status"},
      {R"({"result":"ok","status":null})", "invalid type: null, expected struct Status"},
      {R"({"result":"ok","status":)" + S + R"(,"note":{"text":"t"}})", "missing field `code`"},
      {R"({"result":"ok","status":)" + S + R"(,"note":5})", "invalid type: integer `5`, expected struct Note"},
      {R"({"result":"ok","status":)" + S + R"(,"note":["t"]})", "invalid length 1, expected struct Note with 3 elements"},
      {R"({"result":"ok","status":)" + S + R"(,"note":null,"note":null})", "duplicate field `note`"},
      {R"(["ok"])", "invalid length 0, expected struct variant Response::Ok with 2 elements"},
      {R"(["ok",)" + S + ",null,1]", "invalid length 3, expected 2 elements in sequence"},
      {R"(["error"])", "invalid length 0, expected struct variant Response::Error with 5 elements"},
      {R"(["error","m"])", "invalid length 4, expected struct variant Response::Error with 5 elements"},
      {R"(["error","m","c",{},"",)" + S + ",1]", "invalid length 6, expected 5 elements in sequence"},
      {R"([])", "missing field `result` at line 1 column 2"},
      {R"({"result":"ok","status":{"sites":)" + std::string(126, '['), "recursion limit exceeded at line 1 column 159"},
      {R"({"result":"ok","status":)" + S + R"(,"note":{"text":"t","code":null}})", "invalid type: null, expected a string"},
      {R"({"result":"ok","status":)" + S + R"(,"note":["t"]})", "invalid length 1, expected struct Note with 3 elements"},
  };
  for (const Case& c : cases) EXPECT_EQ(outcome(c.line), c.expected) << c.line;
}

}  // namespace
}  // namespace vornik
