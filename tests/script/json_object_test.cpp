/*
 * Exercises JsonObject, which parses JSON text into a value that is read and changed through
 * dotted member paths with bracketed element indexes such as "file_list.list[0].path". A fixture
 * class parses one stored file before each of its tests, and the other tests build their own
 * objects. The cases cover the plain and JSON text forms of each kind, number formatting at the
 * edges of the double range, refused input, repeated names and nesting depth. They also cover
 * setters that take text only as data, string escaping, and copies that share one value until a
 * parse gives one of them its own.
 */
#include "script/json_object.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "script_test_support.h"
#include "text/charset.h"

namespace morvane {
namespace {

using test::G;
using test::ReadFixture;

// Each TEST_F gets a fresh instance, so SetUp parses the fixture file again before every test and
// a change made in one test cannot reach the next.
class BaiduDataTest : public ::testing::Test {
 protected:
  // If the fixture does not parse, ASSERT_TRUE in SetUp stops the test before its body runs, so
  // the bodies can rely on a full tree.
  void SetUp() override { ASSERT_TRUE(json_.Parse(ReadFixture("baidu_share_data.json"))); }
  JsonObject json_;
};

TEST_F(BaiduDataTest, GetTextByPath) {
  // Each case reads one path: asJson false gives the plain text form, and true gives the JSON text
  // of the value.
  const struct {
    const char* path;
    bool asJson;
    Text expected;
  } cases[] = {
      {"sign", false, "a1b2c3d4e5"},
      {"sign", true, "\"a1b2c3d4e5\""},
      {"timestamp", false, "1700000000"},
      {"uk", false, "1234567890123"},
      {"file_list.list[0].fs_id", false, "1.234567890123e+015"},
      {"file_list.list[0].fs_id", true, "1234567890123456"},
      {"file_list.list[0].path", false, G("/我的资源/资料包.zip")},
      {"file_list.list[0].path", true, G("\"/我的资源/资料包.zip\"")},
      {"file_list.list[0].isdir", false, "0"},
      {"file_list.list[1].isdir", false, "-1"},
      {"file_list.list[0].isdir", true, "false"},
      {"self", true, "true"},
      {"file_list.list[0].size", false, "12.5"},
      {"file_list.errno", false, "0"},
      {"file_list.list[1].path", false, "/b"},
      {"bdstoken", false, ""},
      {"bdstoken", true, "null"},
      {"note", false, G("他说\"好\"\n")},
      {"note", true, G("\"他说\\\"好\\\"\\n\"")},
      {"tags[1]", false, "b"},
      {"file_list.list", true,
       G(R"([{"app_id":"250528","fs_id":1234567890123456,)"
         R"("path":"/我的资源/资料包.zip","isdir":false,"size":12.5,)"
         R"("category":6},{"fs_id":2,"path":"/b","isdir":true}])")},
      {"empty", true, "{}"},
      // Nothing there, or a path that cannot be read.
      {"missing", false, ""},
      {"missing", true, ""},
      {"missing.deeper", false, ""},
      {"bdstoken.deeper", false, ""},
      {"file_list.list[5].path", false, ""},
      {"tags[-1]", false, ""},
      {"[0]", false, ""},
      {"", false, ""},
      {"file_list..list", false, ""},
      {"file_list.list[0", false, ""},
      {"file_list.list[x]", false, ""},
      {"file_list.list.0", false, ""},
      {"sign()", false, ""},
  };
  // The plain form drops string quotes and escapes, writes false as "0" and true as "-1", and
  // reads null as "" where the JSON form writes "null". A missing member or a malformed path reads
  // "" in both forms; malformed paths include an empty segment, an unclosed or non-numeric index,
  // and "list.0".
  for (const auto& c : cases) {
    EXPECT_EQ(json_.GetText(c.path, c.asJson), c.expected) << c.path << " asJson=" << c.asJson;
  }
}

// Each case checks the kind, the member count and the keys at one path. An array lists its indexes
// as keys, so the two-element list gives "0" and "1".
TEST_F(BaiduDataTest, KindsCountsAndKeys) {
  const struct {
    const char* path;
    int type;
    int count;
    std::vector<Text> keys;
  } cases[] = {
      {"",
       kJsonObject,
       10,
       {"sign", "timestamp", "bdstoken", "uk", "shareid", "file_list", "self", "empty", "tags",
        "note"}},
      {"sign", kJsonString, 0, {}},
      {"uk", kJsonNumber, 0, {}},
      {"file_list", kJsonObject, 2, {"errno", "list"}},
      {"file_list.list", kJsonArray, 2, {"0", "1"}},
      {"tags", kJsonArray, 4, {"0", "1", "2", "3"}},
      {"empty", kJsonObject, 0, {}},
      {"self", kJsonOther, 0, {}},
      {"bdstoken", kJsonNull, 0, {}},
      {"missing", kJsonNull, 0, {}},
      {"file_list.list[9]", kJsonNull, 0, {}},
      {"missing.deeper", kJsonOther, 0, {}},
      {"file_list.list[9].path", kJsonOther, 0, {}},
      {"[0]", kJsonOther, 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // An absent member reads kJsonNull. A path that goes through something absent or through null,
    // or that starts with an index on an object, reads kJsonOther, and so does a boolean such as
    // self.
    EXPECT_EQ(json_.GetType(c.path), c.type);
    EXPECT_EQ(json_.MemberCount(c.path), c.count);
    // The list is seeded with a stale entry, so the check also proves that ListKeys empties the
    // list before filling it and returns the count it filled.
    TextList keys = {"stale"};
    EXPECT_EQ(json_.ListKeys(keys, c.path), static_cast<int>(c.keys.size()));
    EXPECT_EQ(keys, c.keys);
  }
}

// GetNumber converts what it finds: a string of digits gives its number and true gives -1. A
// non-numeric string and an unreadable path give 0.
TEST_F(BaiduDataTest, NumbersFlagsAndJsonOfMembers) {
  EXPECT_EQ(json_.GetNumber("uk"), 1234567890123.0);
  EXPECT_EQ(json_.GetNumber("file_list.list[0].size"), 12.5);
  EXPECT_EQ(json_.GetNumber("file_list.list[0].app_id"), 250528.0);  // a number in a string
  EXPECT_EQ(json_.GetNumber("self"), -1.0);
  EXPECT_EQ(json_.GetNumber("sign"), 0.0);
  EXPECT_EQ(json_.GetNumber("missing.deeper"), 0.0);

  // HasMember is false for a member whose value is null, as bdstoken is here, just as it is for an
  // absent member or an empty path.
  EXPECT_TRUE(json_.HasMember("sign"));
  EXPECT_TRUE(json_.HasMember("file_list.list[1]"));
  EXPECT_FALSE(json_.HasMember("bdstoken"));
  EXPECT_FALSE(json_.HasMember("missing"));
  EXPECT_FALSE(json_.HasMember("missing.deeper"));
  EXPECT_FALSE(json_.HasMember(""));

  // GetMemberJson writes the value at a path compactly, with members in their parsed order; a path
  // the object cannot read gives an empty text.
  EXPECT_EQ(json_.GetMemberJson("file_list.list[1]"), R"({"fs_id":2,"path":"/b","isdir":true})");
  EXPECT_EQ(json_.GetMemberJson("[0]"), "");
}

TEST_F(BaiduDataTest, SubObjectsAndElements) {
  // GetSubObject gives an object rooted at the member, so paths in it are read relative to
  // file_list.
  const JsonObject fileList = json_.GetSubObject("file_list");
  EXPECT_EQ(fileList.GetText("list[0].path"), json_.GetText("file_list.list[0].path"));
  EXPECT_EQ(fileList.GetType(), kJsonObject);

  // A missing member gives a null object whose JSON text is empty, while a member that holds null
  // writes "null", so the two cases stay apart.
  const JsonObject missing = json_.GetSubObject("missing");
  EXPECT_EQ(missing.GetType(), kJsonNull);
  EXPECT_EQ(missing.ToJsonText(), "");
  EXPECT_EQ(json_.GetSubObject("bdstoken").ToJsonText(), "null");

  const JsonObject second = json_.GetElementObject(1, "file_list.list");
  EXPECT_EQ(second.GetText("path"), "/b");
  EXPECT_EQ(json_.GetElementObject(5, "file_list.list").ToJsonText(), "");
  // With no path, GetElementObject indexes the array value itself. app_id reads as the text
  // "250528" even though GetNumber converts it to a number.
  EXPECT_EQ(fileList.GetSubObject("list").GetElementObject(0).GetText("app_id"), "250528");

  EXPECT_EQ(json_.GetElementText(0, "tags"), "a");
  // The third argument asks for the JSON form, which keeps the quotes. Index 4 is one past the
  // last tag and -1 is below the first, so both read empty.
  EXPECT_EQ(json_.GetElementText(3, "tags", true), "\"d\"");
  EXPECT_EQ(json_.GetElementText(4, "tags"), "");
  EXPECT_EQ(json_.GetElementText(-1, "tags"), "");
  EXPECT_EQ(json_.GetElementText(0, "missing"), "");
}

// The plain form keeps 13 significant digits and switches to an exponent with three digits when a
// value needs more. For example, 1234567890123 has 13 digits and prints as is, while
// 12345678901234 has 14 and becomes 1.234567890123e+013. The JSON form keeps every digit, as the
// 20-digit j shows.
TEST(JsonObjectTest, NumberForms) {
  JsonObject json;
  ASSERT_TRUE(json.Parse(R"({"a":1234567890123,"b":1234567890123456,"c":1.5,"d":0,)"
                         R"("e":12345678901234,"f":-0.00001234,"g":1e21,"h":2.0,"i":1e2,)"
                         R"("j":18446744073709551615,"k":-42,"l":0.1})"));
  const struct {
    const char* path;
    Text text;
    Text jsonText;
  } cases[] = {
      {"a", "1234567890123", "1234567890123"},
      {"b", "1.234567890123e+015", "1234567890123456"},
      {"c", "1.5", "1.5"},
      {"d", "0", "0"},
      {"e", "1.234567890123e+013", "12345678901234"},
      {"f", "-1.234e-005", "-0.00001234"},
      {"g", "1e+021", "1e+21"},
      {"h", "2", "2"},
      {"i", "100", "100"},
      {"j", "1.844674407371e+019", "18446744073709551615"},
      {"k", "-42", "-42"},
      {"l", "0.1", "0.1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json.GetText(c.path), c.text) << c.path;
    EXPECT_EQ(json.GetText(c.path, true), c.jsonText) << c.path;
  }

  // A path that begins with an element number reads numbers in script form.
  JsonObject array;
  ASSERT_TRUE(array.Parse("[1234567890123456,0.5e-7,[2.50]]"));
  EXPECT_EQ(array.GetText("[0]"), "1234567890123456");
  // 0.5e-7 equals 5e-8 and is written without the padded exponent seen as e-005 in the member
  // reads above.
  EXPECT_EQ(array.GetText("[1]"), "5e-8");
  EXPECT_EQ(array.GetText("[2][0]"), "2.5");

  JsonObject set;
  set.SetMemberNumber("big", 12345678901234.0);  // written with 13 digits
  set.SetMemberNumber("half", 1.5);
  set.SetMemberNumber("tiny", 0.000012345);
  set.SetMemberNumber("nan", std::nan(""));
  set.SetMemberNumber("inf", INFINITY);
  // nan and inf do not appear in the text, and big comes back as 12345678901230 because the writer
  // keeps 13 significant digits of 12345678901234.
  EXPECT_EQ(set.ToJsonText(), R"({"big":12345678901230,"half":1.5,"tiny":0.000012345})");
}

// A number past the double range is still JSON: a script reads it as an
// infinity, which JSON text writes as null.
TEST(JsonObjectTest, NumbersBeyondTheDoubleRangeReadAsInfinity) {
  // Four hundred nines is far past the largest double, about 1.8e308, so every number built from
  // it reads as an infinity.
  const std::string nines(400, '9');
  const struct {
    Text text;
    const char* path;  // the huge number
    double number;
    Text numberText;
    Text jsonText;  // the whole value
  } cases[] = {
      {R"({"a":1e400,"b":"x"})", "a", INFINITY, "inf", R"({"a":null,"b":"x"})"},
      {R"({"a":-1e400,"b":"x"})", "a", -INFINITY, "-inf", R"({"a":null,"b":"x"})"},
      {R"({"a":1.8E+308,"b":"x"})", "a", INFINITY, "inf", R"({"a":null,"b":"x"})"},
      {R"({"a":)" + nines + R"(,"b":"x"})", "a", INFINITY, "inf", R"({"a":null,"b":"x"})"},
      {R"({"a":-)" + nines + R"(.5e-2,"b":"x"})", "a", -INFINITY, "-inf", R"({"a":null,"b":"x"})"},
      {R"({"s":"\"1e400, 2e999","a":[1,{"c":0.1e999}],"b":"x","d":3})", "a[1].c", INFINITY, "inf",
       R"({"s":"\"1e400, 2e999","a":[1,{"c":null}],"b":"x","d":3})"},
      // Below the range a number reads as 0, and near the edge it stays finite.
      {R"({"a":1e-400,"b":"x"})", "a", 0, "0", R"({"a":0,"b":"x"})"},
      {R"({"a":0.)" + nines + R"(e-400,"b":"x"})", "a", 0, "0", R"({"a":0,"b":"x"})"},
      {R"({"a":1.7976931348623157e308,"b":"x"})", "a", 1.7976931348623157e308,
       "1.797693134862e+308", R"({"a":1.7976931348623157e+308,"b":"x"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 60));
    JsonObject json;
    ASSERT_TRUE(json.Parse(c.text));
    EXPECT_EQ(json.GetText("b"), "x");
    EXPECT_EQ(json.GetType(c.path), kJsonNumber);
    EXPECT_EQ(json.GetNumber(c.path), c.number);
    EXPECT_EQ(json.GetText(c.path), c.numberText);
    // Only an infinity writes as null; the finite number at the edge keeps its digits in JSON
    // form.
    if (std::isinf(c.number)) {
      EXPECT_EQ(json.GetText(c.path, true), "null");
    }
    EXPECT_TRUE(json.HasMember(c.path));
    EXPECT_EQ(json.ToJsonText(), c.jsonText);
  }

  JsonObject array;
  ASSERT_TRUE(array.Parse("[1e400,-1e400,\"x\"]"));
  EXPECT_EQ(array.GetType(), kJsonArray);
  // At an array root the script form applies, so the infinity reads "Infinity" here, where a
  // member path read "inf".
  EXPECT_EQ(array.GetText("[0]"), "Infinity");
  EXPECT_EQ(array.GetElementText(1), "-Infinity");
  EXPECT_EQ(array.GetElementText(1, "", true), "null");
  EXPECT_EQ(array.GetText("[2]"), "x");
  JsonObject alone;
  // A lone number is a whole JSON value, so it parses, and its infinity writes as null.
  EXPECT_TRUE(alone.Parse("1e400"));
  EXPECT_EQ(alone.GetType(), kJsonNumber);
  EXPECT_EQ(alone.ToJsonText(), "null");

  // The number makes nothing else acceptable.
  for (const char* text : {"[1e400", "[1e400 1]", "[1e400-1]", "[01e400]", "[+1e400]", "[1.e400]",
                           "[1e400x]", "[-1e400,]", "{\"a\":1e400,}", "1e400 1e400"}) {
    SCOPED_TRACE(text);
    // Apart from the huge number, each text is malformed, so the parse must fail and leave a value
    // that writes as "null".
    EXPECT_FALSE(alone.Parse(text));
    EXPECT_EQ(alone.ToJsonText(), "null");
  }
}

// Each text is either one complete JSON value or must be refused. A lone null is refused, while 0,
// false and a string parse.
TEST(JsonObjectTest, ParseResults) {
  const struct {
    Text text;
    bool parsed;
  } cases[] = {
      {"", false},
      {"null", false},
      {" \r\n null \t", false},
      {"nul", false},
      {"{", false},
      {R"({"a":1,})", false},
      {R"({"a":1} x)", false},
      {R"({a:1})", false},
      {"{'a':1}", false},
      {"// comment\n{}", false},
      {"1+1", false},
      {"(function(){})()", false},
      {"alert(document.cookie)", false},
      {"\xFF\xFE{}", false},
      {"0", true},
      {"false", true},
      {"\"x\"", true},
      {"[]", true},
      {" {} ", true},
      {G("{\"名\":\"值\"}"), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    JsonObject json;
    EXPECT_EQ(json.Parse(c.text), c.parsed);
    if (!c.parsed) {
      EXPECT_EQ(json.GetText("a"), "");
      EXPECT_EQ(json.MemberCount(), 0);
      // A failed parse of empty text writes as an empty text, and any other failed text writes
      // "null".
      EXPECT_EQ(json.ToJsonText(), c.text.empty() ? "" : "null");
      EXPECT_EQ(json.GetType(""), kJsonNull);
      // The root of a failed object reads kJsonNull and a member path under it reads kJsonOther,
      // the same split as missing and missing.deeper in the fixture.
      EXPECT_EQ(json.GetType("a"), kJsonOther);
    }
  }
  JsonObject chinese;
  ASSERT_TRUE(chinese.Parse(G("{\"名\":\"值\",\"k\":\"\\u4e2d\\/\"}")));
  EXPECT_EQ(chinese.GetText(G("名")), G("值"));
  EXPECT_EQ(chinese.GetText("k"), G("中/"));
}

TEST(JsonObjectTest, SecondParseReplacesTheFirst) {
  JsonObject json;
  ASSERT_TRUE(json.Parse(R"({"a":1,"b":2})"));
  // The second parse replaces the first value whole, so member a is gone and only c is listed.
  ASSERT_TRUE(json.Parse(R"({"c":3})"));
  EXPECT_EQ(json.GetText("a"), "");
  TextList keys;
  EXPECT_EQ(json.ListKeys(keys), 1);
  EXPECT_EQ(keys, TextList{"c"});
  // A failed parse also drops the earlier value rather than keeping it.
  EXPECT_FALSE(json.Parse("oops"));
  EXPECT_EQ(json.GetText("c"), "");
}

TEST(JsonObjectTest, RepeatedNamesKeepPlaceAndTakeLastValue) {
  JsonObject json;
  ASSERT_TRUE(json.Parse(R"({"a":1,"b":2,"a":3})"));
  // The repeated a keeps its first position but takes the later value 3.
  EXPECT_EQ(json.ToJsonText(), R"({"a":3,"b":2})");
  // Past the size where names are indexed.
  std::string text = "{";
  // Builds 100 members, k0 to k99, then repeats k5 with a string. The count stays 100, and k5
  // reads "again" while staying at index 5 of the keys.
  for (int i = 0; i < 100; ++i) text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  text += "\"k5\":\"again\"}";
  ASSERT_TRUE(json.Parse(text));
  EXPECT_EQ(json.MemberCount(), 100);
  EXPECT_EQ(json.GetText("k5"), "again");
  TextList keys;
  json.ListKeys(keys);
  EXPECT_EQ(keys[5], "k5");
}

TEST(JsonObjectTest, DeepNestingIsRejectedWithoutRecursion) {
  JsonObject json;
  EXPECT_FALSE(json.Parse(std::string(100000, '[')));
  EXPECT_FALSE(json.Parse(std::string(100000, '[') + std::string(100000, ']')));
  // 513 levels is one too many; 512, the next case, is the deepest level accepted.
  EXPECT_FALSE(json.Parse(std::string(513, '[') + std::string(513, ']')));
  ASSERT_TRUE(json.Parse(std::string(512, '[') + std::string(512, ']')));
  // 512 opening and 512 closing brackets make 1024 characters, so the writer adds no spaces.
  EXPECT_EQ(json.ToJsonText().size(), 1024u);
  // Brackets inside a string are text.
  EXPECT_TRUE(json.Parse("\"" + std::string(100000, '[') + "\""));
}

TEST(JsonObjectTest, LongObjectsParseInLinearTime) {
  std::string text = "{";
  // Builds 200000 distinct members; the parse must finish, and the last member must still be found
  // by name.
  for (int i = 0; i < 200000; ++i) {
    if (i > 0) text += ',';
    text += "\"member" + std::to_string(i) + "\":" + std::to_string(i);
  }
  text += "}";
  JsonObject json;
  ASSERT_TRUE(json.Parse(text));
  EXPECT_EQ(json.MemberCount(), 200000);
  EXPECT_EQ(json.GetText("member199999"), "199999");
}

// Values are stored, never run: the script-engine design pasted them into
// script text, so a page or a value could run code there.
TEST(JsonObjectTest, ValuesAreStoredLiterallyNeverEvaluated) {
  JsonObject json;
  // Quotes, semicolons and a call in one string, which must read back byte for byte.
  const Text hostile = "x'; this.da = {}; alert(1); '";
  json.SetMember("v", hostile);
  json.SetMember("lines", "a\r\nb\\n</script>");
  EXPECT_EQ(json.GetText("v"), hostile);
  EXPECT_EQ(json.GetText("lines"), "a\r\nb\\n</script>");
  // Only JSON string escaping is applied: the real CR and LF become \r and \n, the typed backslash
  // doubles, and </script> is written unchanged.
  EXPECT_EQ(json.ToJsonText(),
            R"({"v":"x'; this.da = {}; alert(1); '","lines":"a\r\nb\\n</script>"})");

  // Script text given as JSON changes nothing.
  for (const char* script : {"1+1", "(function(){})()", "alert(1)", "{a:1}", "[1,"}) {
    // Each call takes the script as JSON text, and none of it is valid JSON, so each call must
    // leave the value as it was.
    json.SetMember("v", script, true);
    json.SetMemberJson("lines", script);
    json.Append(script, "", true);
    json.SetValue(script, true);
    json.SetElement(0, script, true);
  }
  // Shows the loop changed nothing: v, the kind and the two members are still as set above.
  EXPECT_EQ(json.GetText("v"), hostile);
  EXPECT_EQ(json.GetType(), kJsonObject);
  EXPECT_EQ(json.MemberCount(), 2);
}

TEST(JsonObjectTest, Setters) {
  JsonObject json;
  EXPECT_EQ(json.ToJsonText(), "{}");
  json.SetMember("a", "1");
  json.SetMember("b", "[1,\"x\"]", true);
  json.SetMember("c", "", true);
  json.SetMemberJson("c.d", "null");
  // A path through a missing member, or through a string as in a.x, changes nothing, and so does
  // the empty path.
  json.SetMember("missing.x", "1");
  json.SetMember("a.x", "1");  // a string has no members
  json.SetMember("", "1");
  // Index 3 on the two-element b fills index 2 with null before storing z.
  json.SetMember("b[3]", "z");
  json.SetMember(G("中文"), G("值"));
  EXPECT_EQ(json.ToJsonText(), G(R"({"a":"1","b":[1,"x",null,"z"],"c":{"d":null},"中文":"值"})"));
  EXPECT_EQ(json.GetType("c.d"), kJsonNull);
  EXPECT_TRUE(json.HasMember(G("中文")));

  json.DeleteMember("a");
  json.DeleteMember("b[0]");  // leaves a hole
  json.DeleteMember("nothing");
  json.DeleteMember("nothing.deeper");
  EXPECT_EQ(json.ToJsonText(), G(R"({"b":[null,"x",null,"z"],"c":{"d":null},"中文":"值"})"));

  json.Append("x", "c");  // an object is replaced by an array first
  json.Append("2", "c", true);
  json.Append("y", "new");
  json.Append("z", "c.d.e");  // through null: nothing
  // The number 2 was appended as JSON and "x" as a string, so c holds them in that order.
  EXPECT_EQ(json.GetText("c", true), R"(["x",2])");
  EXPECT_EQ(json.GetText("new", true), R"(["y"])");
  // a was deleted, which leaves b, c, the Chinese-named member and new.
  EXPECT_EQ(json.MemberCount(), 4);
}

TEST(JsonObjectTest, WholeValueOperations) {
  JsonObject json;
  ASSERT_TRUE(json.Parse(R"({"a":1})"));
  // Appending with no path to an object replaces the whole value with an array that holds x.
  json.Append("x");
  EXPECT_EQ(json.ToJsonText(), R"(["x"])");
  json.Append("1", "", true);
  json.SetElement(1, "b");
  // Index 3 is past the end, so index 2 becomes null.
  json.SetElement(3, "{\"k\":true}", true);
  EXPECT_EQ(json.ToJsonText(), R"(["x","b",null,{"k":true}])");
  json.RemoveElement(0);
  json.RemoveElement(-1);
  // -1 and 9 are out of range, so neither removes anything.
  json.RemoveElement(9);
  EXPECT_EQ(json.ToJsonText(), R"(["b",null])");
  EXPECT_EQ(json.GetType(), kJsonArray);

  // The test pins only these outcomes: Reset(3) leaves the array as it was, Reset(5) empties it,
  // and Reset(0) makes an empty object.
  json.Reset(3);
  EXPECT_EQ(json.ToJsonText(), R"(["b",null])");
  json.Reset(5);
  EXPECT_EQ(json.ToJsonText(), "[]");
  json.Reset(0);
  EXPECT_EQ(json.ToJsonText(), "{}");
  // On an object, SetElement stores a member named "2", which the path "[2]" reads back.
  json.SetElement(2, "on an object");
  EXPECT_EQ(json.GetText("[2]"), "on an object");
  json.RemoveElement(0);  // not an array: nothing
  EXPECT_EQ(json.MemberCount(), 1);

  json.SetValue("abc");
  EXPECT_EQ(json.ToJsonText(), "\"abc\"");
  EXPECT_EQ(json.GetType(), kJsonString);
  // With asJson true the text is parsed, so the value becomes an object and k[0] reads 1.
  json.SetValue(R"({"k":[1]})", true);
  EXPECT_EQ(json.GetText("k[0]"), "1");
  json.Clear();
  EXPECT_EQ(json.ToJsonText(), "{}");

  // Parse of empty text fails, and Append afterwards still starts a fresh array.
  ASSERT_FALSE(json.Parse(""));
  json.Append("after nothing");
  EXPECT_EQ(json.ToJsonText(), R"(["after nothing"])");
}

TEST(JsonObjectTest, StringsAreEscapedAsJson2Does) {
  JsonObject json;
  json.SetValue(G("a/b \"q\" \\ \t\n\r\b\f \x01\x1F\x7F 中"));
  EXPECT_EQ(json.ToJsonText(), G(R"("a/b \"q\" \\ \t\n\r\b\f \u0001\u001f\u007f 中")"));
  // Invisible characters and line separators are escaped as well; characters
  // that GBK lacks read back as "?".
  ASSERT_TRUE(json.Parse(R"({"s":"\u2028\u200d\ufeff","e":"\ud83d\ude00"})"));
  EXPECT_EQ(json.ToJsonText(), R"({"s":"\u2028\u200d\ufeff","e":"?"})");
  // The character outside GBK reads "?" through GetText as well as in the JSON text.
  EXPECT_EQ(json.GetText("e"), "?");
}

// A copy shares the value with the object it was made from, whichever of
// them changes it, until one of them parses a text of its own.
TEST(JsonObjectTest, CopiesShareTheValueUntilOneParses) {
  // Each change is made through copy, and shared is what original and assigned then write. Only
  // the two parses give copy a value of its own.
  const struct {
    const char* what;
    void (*change)(JsonObject&);
    Text shared;  // the value both objects read afterwards, or the original's
    bool stillShared;
  } cases[] = {
      {"SetMember", [](JsonObject& json) { json.SetMember("b", "2"); }, R"({"a":1,"b":"2"})", true},
      {"SetMemberJson", [](JsonObject& json) { json.SetMemberJson("a", "[true]"); },
       R"({"a":[true]})", true},
      {"SetMemberNumber", [](JsonObject& json) { json.SetMemberNumber("n", 1.5); },
       R"({"a":1,"n":1.5})", true},
      {"DeleteMember", [](JsonObject& json) { json.DeleteMember("a"); }, "{}", true},
      {"Append to a member", [](JsonObject& json) { json.Append("x", "list"); },
       R"({"a":1,"list":["x"]})", true},
      {"Append to the value", [](JsonObject& json) { json.Append("x"); }, R"(["x"])", true},
      {"SetElement", [](JsonObject& json) { json.SetElement(0, "y"); }, R"({"a":1,"0":"y"})", true},
      {"SetValue", [](JsonObject& json) { json.SetValue("s"); }, "\"s\"", true},
      {"Reset", [](JsonObject& json) { json.Reset(kJsonArray); }, "[]", true},
      {"Clear", [](JsonObject& json) { json.Clear(); }, "{}", true},
      {"Parse", [](JsonObject& json) { json.Parse(R"({"c":3})"); }, R"({"a":1})", false},
      {"failed Parse", [](JsonObject& json) { json.Parse("oops"); }, R"({"a":1})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    JsonObject original;
    ASSERT_TRUE(original.Parse(R"({"a":1})"));
    JsonObject copy(original);
    JsonObject assigned;
    // assigned shares through copy, so three objects now hold one value.
    assigned = copy;
    c.change(copy);
    EXPECT_EQ(original.ToJsonText(), c.shared);
    EXPECT_EQ(assigned.ToJsonText(), c.shared);
    // And the other way round, through the original.
    original.SetValue("back");
    EXPECT_EQ(copy.ToJsonText() == R"("back")", c.stillShared) << copy.ToJsonText();
    EXPECT_EQ(assigned.ToJsonText(), R"("back")");
  }

  // Assignment leaves the value the object held before; a moved object
  // takes the shared value along.
  JsonObject first;
  ASSERT_TRUE(first.Parse(R"({"a":1})"));
  JsonObject second;
  ASSERT_TRUE(second.Parse(R"({"b":2})"));
  JsonObject keeper(second);
  // Assignment makes second share first's value and leaves keeper alone with {"b":2}.
  second = first;
  const JsonObject& same = second;
  // Self-assignment must keep the sharing, so the member added next still appears in first.
  second = same;
  second.SetMember("c", "3");
  EXPECT_EQ(first.ToJsonText(), R"({"a":1,"c":"3"})");
  EXPECT_EQ(keeper.ToJsonText(), R"({"b":2})");
  // The moved-to object carries the shared value, so deleting a through it changes first as well.
  JsonObject moved(std::move(second));
  moved.DeleteMember("a");
  EXPECT_EQ(first.ToJsonText(), R"({"c":"3"})");

  // Sub-objects and elements are values of their own.
  ASSERT_TRUE(first.Parse(R"({"o":{"k":1},"l":[{"k":2}]})"));
  // Both calls return objects that hold values of their own, so these changes leave first as it
  // was parsed.
  first.GetSubObject("o").SetMember("k", "changed");
  first.GetElementObject(0, "l").SetMember("k", "changed");
  EXPECT_EQ(first.ToJsonText(), R"({"o":{"k":1},"l":[{"k":2}]})");
}

}  // namespace
}  // namespace morvane
