/*
 * Feeds JSON text to parseManifest and compares what comes back: the rows, or the error text.
 * Three tables split the outcomes: text that yields rows, well-formed JSON holding a value of the
 * wrong kind or range, and text that is not JSON at all. The cases share no state and each goes
 * through one parse, so their order does not matter. A parse gives either rows or an error, and
 * the loops check the error first, because it decides what the rows mean.
 */
#include "tilestamp/manifest.h"

#include <gtest/gtest.h>

namespace tilestamp {
namespace {

// Covers what the parser tolerates: absent and null fields, keys in another letter case, repeated
// keys, unknown keys and ill-formed text. Keys match by folded case, and a later match overwrites
// an earlier one, so mapId 1, mapId 2, MapId 3 in one object gives 3. A null is no overwrite:
// mapId 5 followed by mapId null stays 5.
TEST(Manifest, AcceptedInputs) {
  struct Case {
    const char* name;
    // Owns its text, because one case is built at run time around a number of 400 digits.
    std::string json;
    // Expected rows in manifest order, each filled by position as map id, raw path, slot, name
    // index, name. A bare {} is a row with zeros and empty strings, which is what an empty object
    // and a null element both read as.
    std::vector<entry> want;
  } cases[] = {
      {"all keys", R"([{"mapId":-7,"raw":"t/a.raw","slot":3,"nameIndex":4294967297,"name":"A"}])",
       {{-7, "t/a.raw", 3, 4294967297, "A"}}},
      {"two rows keep order", R"([{"mapId":1},{"mapId":2}])", {{1, "", 0, 0, ""}, {2, "", 0, 0, ""}}},
      {"empty array", "[]", {}},
      {"top-level null", " null ", {}},
      {"missing keys stay zero", R"([{}])", {{}}},
      {"null element is a zero row", R"([null,{"mapId":5}])", {{}, {5, "", 0, 0, ""}}},
      {"other letter case", R"([{"MAPID":1,"Raw":"r","NAMEINDEX":2,"nAmE":"n","SLOT":9}])", {{1, "r", 9, 2, "n"}}},
      {"long s folds onto s", "[{\"\xC5\xBFlot\":4}]", {{0, "", 4, 0, ""}}},
      {"last repeated key wins", R"([{"mapId":1,"mapId":2,"MapId":3}])", {{3, "", 0, 0, ""}}},
      {"exact and folded key: last wins", R"([{"MAPID":1,"mapId":2}])", {{2, "", 0, 0, ""}}},
      {"null field keeps value", R"([{"mapId":5,"mapId":null,"raw":null}])", {{5, "", 0, 0, ""}}},
      {"unknown keys of any shape", R"([{"x":{"mapId":"s","a":[1,{"b":null}]},"y":[[[]]],"z":1.5,"w":true,"mapId":1}])",
       {{1, "", 0, 0, ""}}},
      {"int64 limits", R"([{"mapId":-9223372036854775808,"nameIndex":9223372036854775807}])",
       {{INT64_MIN, "", 0, INT64_MAX, ""}}},
      {"minus zero", R"([{"mapId":-0}])", {{0, "", 0, 0, ""}}},
      {"escaped key and value", R"([{"m\u0061pId":1,"raw":"a\\b\u00e9"}])", {{1, "a\\b\xC3\xA9", 0, 0, ""}}},
      {"byte order mark", "\xEF\xBB\xBF[]", {}},
      // Ill-formed text inside strings reads as U+FFFD, one per byte that starts no
      // sequence; lone surrogate escapes read as U+FFFD.
      {"code page 1252 name", "[{\"mapId\":1,\"name\":\"Ch\xE2teau\"}]", {{1, "", 0, 0, "Ch\xEF\xBF\xBDteau"}}},
      {"cut sequence, stray continuations, overlong form",
       "[{\"name\":\"a\xC3\",\"raw\":\"\x80\x80\xC0\xAF\"}]",
       {{0, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", 0, 0, "a\xEF\xBF\xBD"}}},
      {"encoded surrogate half", "[{\"name\":\"\xED\xA0\x80\"}]",
       {{0, "", 0, 0, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}}},
      {"surrogate escapes", R"([{"name":"\uD83D\uDE00|\uD83D|\ude00|\uD83Dx|\uD83D\uD83D\uDE00"}])",
       {{0, "", 0, 0, "\xF0\x9F\x98\x80|\xEF\xBF\xBD|\xEF\xBF\xBD|\xEF\xBF\xBDx|\xEF\xBF\xBD\xF0\x9F\x98\x80"}}},
      {"ill-formed key matches nothing", "[{\"ma\xFFpId\":1}]", {{}}},
      {"unknown keys holding numbers beyond any type",
       "[{\"x\":1e999,\"y\":-1E400,\"z\":" + std::string(400, '9') + ",\"mapId\":2}]", {{2, "", 0, 0, ""}}},
  };
  for (const auto& c : cases) {
    auto [rows, err] = parseManifest(c.json);
    // Ends the whole test at the first refused input, so the rows below are compared only after a
    // successful parse. The case name identifies the input, as some inputs hold bytes that do not
    // print.
    ASSERT_FALSE(err) << c.name << ": " << err.message();
    EXPECT_EQ(rows, c.want) << c.name;
  }
}

// The offset in a message counts the bytes read once the offending value is known. For a string or
// number that is its end: in [{"mapId":"12"}] the value fills bytes 11 to 14, hence 14. For an
// array or object it is just past the opening bracket: in [{"MapID":[1]}] that is 11. Rows count
// from 1, and the key is quoted as the manifest spells it, while the field after "for" keeps its
// own spelling.
TEST(Manifest, Rejected) {
  struct Case {
    std::string json;
    std::string want;  // the exact error text
  } cases[] = {
      {R"([{"mapId":"12"}])", R"(row 1, key "mapId": expected a whole number for mapId, found string at offset 14)"},
      {R"([{"mapId":1.5}])",
       R"(row 1, key "mapId": expected a whole number for mapId, found number 1.5 with a fraction or exponent at offset 13)"},
      {R"([{"slot":1e3}])",
       R"(row 1, key "slot": expected a whole number for slot, found number 1e3 with a fraction or exponent at offset 12)"},
      {R"([{"nameIndex":1.0}])",
       R"(row 1, key "nameIndex": expected a whole number for nameIndex, found number 1.0 with a fraction or exponent at offset 17)"},
      {R"([{},{"mapId":9223372036854775808}])",
       R"(row 2, key "mapId": number 9223372036854775808 is outside the signed 64-bit range at offset 32)"},
      {R"([{"mapId":-9223372036854775809}])",
       R"(row 1, key "mapId": number -9223372036854775809 is outside the signed 64-bit range at offset 30)"},
      {R"([{"mapId":true}])", R"(row 1, key "mapId": expected a whole number for mapId, found boolean at offset 14)"},
      {R"([{"MapID":[1]}])", R"(row 1, key "MapID": expected a whole number for mapId, found array at offset 11)"},
      {R"([{"raw":7}])", R"(row 1, key "raw": expected a string for raw, found number 7 at offset 9)"},
      {R"([{"name":{}}])", R"(row 1, key "name": expected a string for name, found object at offset 10)"},
      {R"({"mapId":1})", "expected a JSON array of rows or null, found object at offset 1"},
      {R"("x")", "expected a JSON array of rows or null, found string at offset 3"},
      {"5", "expected a JSON array of rows or null, found number at offset 1"},
      {R"([{},7])", "row 2: expected an object, found number at offset 5"},
      {R"([[]])", "row 1: expected an object, found array at offset 2"},
      // Numbers beyond a double fail only where a field reads them, shown as written.
      {R"([{"mapId":1e999}])",
       R"(row 1, key "mapId": expected a whole number for mapId, found number 1e999 with a fraction or exponent at offset 15)"},
      {"[{\"slot\":" + std::string(400, '1') + "}]",
       "row 1, key \"slot\": number " + std::string(400, '1') + " is outside the signed 64-bit range at offset 409"},
      {R"([{"raw":-1e999}])", R"(row 1, key "raw": expected a string for raw, found number -1e999 at offset 14)"},
      {R"([1e999])", "row 1: expected an object, found number at offset 6"},
      // Offsets count the manifest as written, before any replacement.
      {"[{\"raw\":\"\xFF\",\"mapId\":\"x\"}]",
       R"(row 1, key "mapId": expected a whole number for mapId, found string at offset 23)"},
      // The first wrong kind is reported...
      {R"([{"mapId":"a"},{"raw":1}])", R"(row 1, key "mapId": expected a whole number for mapId, found string at offset 13)"},
  };
  for (const auto& c : cases) {
    auto [rows, err] = parseManifest(c.json);
    // The input itself labels a failure here, since this table has no case names.
    ASSERT_TRUE(err) << c.json;
    EXPECT_EQ(err.message(), c.want) << c.json;
    // An error leaves no partial result. The case [{},{"mapId":9223372036854775808}] has a usable
    // first row and fails in the second, and still must return no rows at all.
    EXPECT_TRUE(rows.empty());
  }
}

// Syntax errors carry the offset of the byte that broke the parse, or the input length when the
// text stops too early: "[" gives 1, and the closing brace in [{"mapId":1,}] is byte 13. The
// column is counted from 1, so offset 15 on the first line is column 16.
TEST(Manifest, SyntaxErrors) {
  struct Case {
    std::string json;
    std::string prefix;  // start of the error text
  } cases[] = {
      {"", "invalid JSON at offset 0, line 1, column 1: syntax error while parsing value - unexpected end of input"},
      {"[", "invalid JSON at offset 1, "},
      {"[{\"mapId\":1,}]", "invalid JSON at offset 13, "},
      {"[{\"mapId\":01}]", "invalid JSON at offset "},
      {"[] []", "invalid JSON at offset "},
      {"[\xFF]", "invalid JSON at offset "},
      {"[{\"name\":\"\xFF\"},]", "invalid JSON at offset 15, "},  // as for one plain letter
      {"[/* c */]", "invalid JSON at offset "},
      {"nul", "invalid JSON at offset "},
      // ...but a syntax error anywhere wins over a wrong kind before it.
      {"[{\"mapId\":\"a\"},", "invalid JSON at offset 15, line 1, column 16: "},
  };
  for (const auto& c : cases) {
    auto [rows, err] = parseManifest(c.json);
    ASSERT_TRUE(err) << c.json;
    // Searching backwards from position 0 can match only at the very start, so this is a
    // starts-with test: it gives 0 for a match and npos otherwise. Text after the prefix is left
    // open, and a failure prints the full message.
    EXPECT_EQ(err.message().rfind(c.prefix, 0), 0u) << c.json << " -> " << err.message();
  }
}

}  // namespace
}  // namespace tilestamp
