/*
 * Checks JSON decoding, rendering, the value type and the search for where a value ends, mostly
 * through tables of input and expected output. The small helpers turn a document into a Value and
 * back into text, so many cases reduce to comparing two strings. Decoding reports failure by a
 * non-empty error text, and the tests look at that before they use the value. Other tests build
 * very deep or very large documents, some on a thread with a small stack, to show that depth costs
 * no stack. The last one sends random values through rendering and decoding and expects them back
 * unchanged.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "gateway/json.hpp"

using mirt::json::Boundary;
using mirt::json::decode;
using mirt::json::Member;
using mirt::json::render;
using mirt::json::Value;

namespace {

std::string rendered(const Value& v) {
    std::string out;
    render(v, out);
    return out;
}

// Decodes and renders again, or gives "error: ..." when decoding fails.
std::string reRendered(std::string_view doc) {
    Value v;
    const std::string error = decode(doc, v);
    return error.empty() ? rendered(v) : "error: " + error;
}

// The decoded string of a document that holds one string.
std::string decodedString(std::string_view doc) {
    Value v;
    const std::string error = decode(doc, v);
    // A fatal ASSERT can't be used in a function that returns a value, so a failed check is noted
    // and the function goes on. A value that is no string then yields an empty text.
    EXPECT_EQ(error, "") << doc;
    EXPECT_TRUE(v.isString()) << doc;
    return v.asString().str();
}

std::string repeat(std::string_view piece, std::size_t times) {
    std::string s;
    // Reserving the full length first spares repeated regrowth, which matters for the pieces
    // repeated a million times below.
    s.reserve(piece.size() * times);
    for (std::size_t i = 0; i < times; ++i) s += piece;
    return s;
}

std::string nestedArrays(std::size_t depth) { return repeat("[", depth) + repeat("]", depth); }

// Objects and arrays in turn: {"a":[{"a":[ ... 1 ... ]}]}, `depth` containers in all.
std::string nestedMixed(std::size_t depth) {
    // Each turn adds an opener at the end and puts its closer in front, so the closers mirror the
    // openers. Depth 2 gives {"a":[1]}: turn 0 adds the object, turn 1 the array inside it.
    std::string open, close;
    for (std::size_t i = 0; i < depth; ++i) {
        open += i % 2 ? "[" : "{\"a\":";
        close = (i % 2 ? "]" : "}") + close;
    }
    return open + "1" + close;
}

// Runs `work` on a thread of its own with a stack of 2 MiB.
void onSmallStack(const std::function<void()>& work) {
    pthread_attr_t attributes;
    ASSERT_EQ(pthread_attr_init(&attributes), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attributes, 2 * 1024 * 1024), 0);
    pthread_t thread;
    // A lambda without captures converts to the plain function pointer that pthread_create takes,
    // so the work travels through the void pointer. The const_cast below only fits that parameter;
    // the lambda puts the const back before calling.
    auto run = [](void* arg) -> void* {
        (*static_cast<const std::function<void()>*>(arg))();
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attributes, run, const_cast<std::function<void()>*>(&work)), 0);
    // Waiting here keeps the caller's function object alive while the thread uses it, since only
    // its address was handed over.
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
}

// The replacement character U+FFFD in UTF-8, three bytes long.
const std::string fffd = "\xEF\xBF\xBD";

}  // namespace

// A number ends where its grammar can't go on, and the rest is left unread. So "01" reads as 0
// with "1" left over, and "1e5e" reads as 1e5, rendered as 100000.
TEST(JsonDecode, RendersTheFirstValueCanonically) {
    const struct {
        std::string doc, expected;
    } cases[] = {
        // Only the first value counts; white space before it is skipped.
        {" \t\r\n[1,2] \n trailing", "[1,2]"},
        {"[1,2]]", "[1,2]"},
        {"{}}", "{}"},
        {"\"a\"b", "\"a\""},
        {"1x", "1"},
        {"truex", "true"},
        {"falsey", "false"},
        {"null null", "null"},
        {"01", "0"},
        {"-01", "-0"},
        {"1.5.3", "1.5"},
        {"1e5e", "100000"},
        {"2 3", "2"},
        {"0x10", "0"},
        // The same number however it is written.
        {"26289", "26289"},
        {"26289.0", "26289"},
        {"2.6289e4", "26289"},
        {"1E2", "100"},
        {"1e+2", "100"},
        {"1.0e-2", "0.01"},
        {"12345678901234567890", "12345678901234567000"},
        {"-0", "-0"},
        {"-0.0", "-0"},
        {"0e999999", "0"},
        {"1e-400", "0"},
        {"-1e-400", "-0"},
        // Members sorted by key bytes, the later of two equal keys winning; arrays keep order.
        {R"({"b":"http:\/\/x","a":1.0,"c":"a<b"})", R"({"a":1,"b":"http://x","c":"a\u003cb"})"},
        {R"({"b":1,"a":2})", R"({"a":2,"b":1})"},
        {R"({"a":1,"b":2,"a":3})", R"({"a":3,"b":2})"},
        {R"({"a":{"x":1},"b":0,"a":[2],"a":null})", R"({"a":null,"b":0})"},
        {R"({"é":1,"z":2,"Z":3,"":4,"aa":5,"a":6})", R"({"":4,"Z":3,"a":6,"aa":5,"z":2,"é":1})"},
        // Keys alike in their first eight bytes, or told apart only by their length.
        {R"({"added_in_users":1,"added_in_planned":2,"a\u0000b":3,"a\u0000":4,"a":5,"added_in_users":6})",
         R"({"a":5,"a\u0000":4,"a\u0000b":3,"added_in_planned":2,"added_in_users":6})"},
        {"[3,1,2,[\"c\",\"a\"]]", "[3,1,2,[\"c\",\"a\"]]"},
        {R"({"x":{"d":4,"c":3},"w":[{"b":2,"a":1}]})", R"({"w":[{"a":1,"b":2}],"x":{"c":3,"d":4}})"},
        // White space everywhere it may stand, and none written.
        {" [ 1 ,\n{ \"k\" :\t[ ] , \"j\" : { } } , true ,false, null ] ", "[1,{\"j\":{},\"k\":[]},true,false,null]"},
        {"\"Небо 空\"", "\"Небо 空\""},
    };
    for (const auto& c : cases) EXPECT_EQ(reRendered(c.doc), c.expected) << c.doc;
}

TEST(JsonDecode, OrdersLargeObjectsWithRepeatedKeys) {
    // Keys in scrambled order, each given several times; the last value given must stay.
    std::string doc = "{";
    std::map<std::string, int> expected;
    for (int i = 0; i < 3000; ++i) {
        // 7919 shares no factor with 1000, so each run of 1000 turns visits every remainder once,
        // in scrambled order. Of the three turns that share a remainder one gets "_x", which makes
        // 2000 distinct keys from 3000 members. For remainder 0 these are turns 0 ("key_0_x"),
        // 1000 and 2000 (both "key_0"), so "key_0" must end up as 2000.
        const std::string key = "key_" + std::to_string(i * 7919 % 1000) + (i % 3 ? "" : "_x");
        if (i) doc += ',';
        doc.append("\"").append(key).append("\":").append(std::to_string(i));
        expected[key] = i;
    }
    doc += "}";
    Value v;
    ASSERT_EQ(decode(doc, v), "");
    // Has to be fatal, because the loop below indexes the members by position in the map. The map
    // iterates in the byte order that decoding must give: "key_1" comes before "key_10", and both
    // come before "key_1_x", as "_" sorts after the digits.
    ASSERT_EQ(v.members().size(), expected.size());
    std::size_t i = 0;
    for (const auto& [key, value] : expected) {
        EXPECT_EQ(v.members()[i].key, key);
        EXPECT_EQ(v.members()[i].value.asNumber(), value) << key;
        ++i;
    }
}

TEST(JsonDecode, RejectsDocumentsWithoutOneWellFormedValue) {
    // "[01]" fails although "01" alone decodes, since inside an array a comma or bracket must
    // follow the 0. The explicit length of 5 keeps a zero byte within its document, and the split
    // literal before "1" stops the hex escape from swallowing that digit.
    const std::string cases[] = {
        // nothing
        "", " \t\r\n",
        // cut off
        "-", "1.", "1e", "1e+", "tru", "nul", "[", "[1,2", "[1,", "{", "{\"a\"", "{\"a\":", "{\"a\":1",
        "{\"a\":1,", "\"abc", "\"ab\\", "\"\\u12", "\"\\ud800", "[\"a\",{\"b\":[tr",
        // malformed
        "-x", "1.x", "1ex", "1e+x", "trux", "nulL", "+1", ".5", "NaN", "Infinity", "-Infinity",
        "[01]", "[1 2]", "[1,]", "[,1]", "[1,2}", "{\"a\":1]", "{\"a\":1,}", "{\"a\" 1}", "{\"a\":}",
        "{1:2}", "{a:1}", "'a'", "[\"a\"\"b\"]", "{\"a\":1 \"b\":2}", "\v1", "\f1", "\xEF\xBB\xBF" "1",
        std::string("\"a\0b\"", 5), "\"a\x01\"", "\"a\tb\"", "\"line\nbreak\"", "\"\\x\"", "\"\\U0041\"",
        "\"\\u12G4\"", "\"\\ud800\\u12G4\"", "]", "}", ",", ":",
        // beyond the largest double
        "1e309", "-1e309", "1.7976931348623159e308", "1e99999999999999999999",
        std::string("[").append(400, '9').append("]"),
    };
    for (const auto& doc : cases) {
        // Starts as a number, so that finding null afterwards proves that a failed decode clears
        // its target and leaves neither the old value nor a partial one.
        Value v = Value::number(5);
        const std::string error = decode(doc, v);
        EXPECT_NE(error, "") << doc;
        EXPECT_TRUE(v.isNull()) << doc;
    }
}

TEST(JsonDecode, ReadsNumbersAsCorrectlyRoundedDoubles) {
    const double denormMin = std::numeric_limits<double>::denorm_min();
    // Several cases sit on or beside a rounding boundary. 9007199254740993 lies halfway between
    // two doubles and goes to the even one, ending in 992, while the one ending in 995 goes up to
    // 996. Half the smallest denormal lies between 2.4703282292062327e-324, which becomes 0, and
    // the same number ending in 8, which becomes the denormal.
    const struct {
        std::string text;
        double expected;
    } cases[] = {
        {"0.1", 0.1},
        {"0.30000000000000004", 0.1 + 0.2},
        {"0.1000000000000000055511151231257827021181583404541015625", 0.1},
        {"1e23", 1e23},
        {"8.98846567431158e307", 8.98846567431158e307},
        {"2.2250738585072011e-308", std::bit_cast<double>(std::uint64_t{0x000FFFFFFFFFFFFF})},
        {"2.2250738585072012e-308", DBL_MIN},
        {"1.7976931348623157e308", DBL_MAX},
        {"1.7976931348623158e308", DBL_MAX},
        {"4.9406564584124654e-324", denormMin},
        {"2.4703282292062328e-324", denormMin},
        {"2.4703282292062327e-324", 0.0},
        {"123456789012345", 123456789012345.0},
        {"-999999999999999", -999999999999999.0},
        {"9007199254740993", 9007199254740992.0},
        {"9007199254740995", 9007199254740996.0},
        {"1234567890123456789", 1234567890123456768.0},
        {"7.2057594037927933e16", 72057594037927936.0},
        {"-0", -0.0},
        {"1e-400", 0.0},
        {"-1e-400", -0.0},
        {"-0." + std::string(400, '0') + "1", -0.0},
        {"0." + std::string(300, '0') + "1e300", 1e-1},
    };
    for (const auto& c : cases) {
        Value v;
        ASSERT_EQ(decode(c.text, v), "") << c.text;
        ASSERT_TRUE(v.isNumber()) << c.text;
        // Comparing the bits tells -0.0 from 0.0, which == would treat as equal.
        EXPECT_EQ(std::bit_cast<std::uint64_t>(v.asNumber()), std::bit_cast<std::uint64_t>(c.expected))
            << c.text << " gave " << v.asNumber();
    }
}

TEST(JsonDecode, ResolvesEscapes) {
    const struct {
        std::string doc, expected;
    } cases[] = {
        {R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
        {R"("http:\/\/x\/y")", "http://x/y"},
        {R"("\u0041\u00e9\u20AC\uFFFF")", "A\xC3\xA9\xE2\x82\xAC\xEF\xBF\xBF"},
        {R"("\u0000")", std::string(1, '\0')},
        {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
        {R"("\uD83D\uDE00")", "\xF0\x9F\x98\x80"},
        {R"("\uDBFF\uDFFF")", "\xF4\x8F\xBF\xBF"},
        {R"("a\u0022b")", "a\"b"},
    };
    for (const auto& c : cases) EXPECT_EQ(decodedString(c.doc), c.expected) << c.doc;
}

TEST(JsonDecode, ReplacesInvalidUtf8AndUnpairedSurrogatesByteByByte) {
    const struct {
        std::string doc, expected;
    } cases[] = {
        // Each byte that starts or continues no valid sequence gives one U+FFFD.
        {"\"\xFF\"", fffd},
        {"\"\x80\"", fffd},
        {"\"\xC0\xAF\"", fffd + fffd},                       // overlong
        {"\"\xC1\xBF\"", fffd + fffd},                       // overlong
        {"\"\xE0\x80\xAF\"", fffd + fffd + fffd},            // overlong
        {"\"\xE0\x9F\xBF\"", fffd + fffd + fffd},            // overlong
        {"\"\xF0\x8F\xBF\xBF\"", fffd + fffd + fffd + fffd}, // overlong
        {"\"\xED\xA0\x80\"", fffd + fffd + fffd},            // encoded surrogate
        {"\"\xED\xBF\xBF\"", fffd + fffd + fffd},            // encoded surrogate
        {"\"\xF4\x90\x80\x80\"", fffd + fffd + fffd + fffd}, // above U+10FFFF
        {"\"\xF5\x80\x80\x80\"", fffd + fffd + fffd + fffd},
        {"\"\xE2\x82" "A\"", fffd + fffd + "A"},             // cut short, decoding resumes
        {"\"a\xE2\x82\"", "a" + fffd + fffd},
        {"\"\xC3\"", fffd},
        {"\"\xF0\x9F\x98\"", fffd + fffd + fffd},
        {"\"\xF0\x9F\x98\xF0\x9F\x98\x80\"", fffd + fffd + fffd + "\xF0\x9F\x98\x80"},
        // The edges of the valid ranges stay as they are.
        {"\"\xC2\x80\xDF\xBF\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBF\"",
         "\xC2\x80\xDF\xBF\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBF"},
        {"\"\xF0\x90\x80\x80\xF4\x8F\xBF\xBF\"", "\xF0\x90\x80\x80\xF4\x8F\xBF\xBF"},
        // Surrogate escapes pair only with the escape right after them.
        {R"("\ud800")", fffd},
        {R"("\udc00")", fffd},
        {R"("x\ud800y")", "x" + fffd + "y"},
        {R"("\ud800\u0041")", fffd + "A"},
        {R"("\ud800\n")", fffd + "\n"},
        {R"("\ud800\ud800\udc00")", fffd + "\xF0\x90\x80\x80"},
        {R"("\udc00\ud800")", fffd + fffd},
        {R"("\ud800\udbff\udfff")", fffd + "\xF4\x8F\xBF\xBF"},
    };
    for (const auto& c : cases) EXPECT_EQ(decodedString(c.doc), c.expected) << c.doc;
}

TEST(JsonRender, WritesNumbersAsTheShortestDecimal) {
    // Magnitudes from 0.000001 up to just below 1e21 are written without an exponent, as is zero;
    // beyond these limits the exponent form begins. The nextafter cases are the doubles right
    // beside the limits. Digits past the shortest form that reads back become zeros, as in
    // 12345678901234567000.
    const struct {
        double number;
        std::string expected;
    } cases[] = {
        {0.0, "0"},
        {-0.0, "-0"},
        {1, "1"},
        {100, "100"},
        {-1.5, "-1.5"},
        {2.5, "2.5"},
        {0.1, "0.1"},
        {0.1 + 0.2, "0.30000000000000004"},
        {123456.789, "123456.789"},
        {26289, "26289"},
        {1e15, "1000000000000000"},
        {9007199254740992.0, "9007199254740992"},
        {9007199254740994.0, "9007199254740994"},
        {12345678901234567890.0, "12345678901234567000"},
        {1e20, "100000000000000000000"},
        {std::nextafter(1e21, 0.0), "999999999999999900000"},
        {-std::nextafter(1e21, 0.0), "-999999999999999900000"},
        {1e21, "1e+21"},
        {1.7e22, "1.7e+22"},
        {-2.5e300, "-2.5e+300"},
        {DBL_MAX, "1.7976931348623157e+308"},
        {0.000001, "0.000001"},
        {0.0000015, "0.0000015"},
        {-0.000001, "-0.000001"},
        {std::nextafter(0.000001, 0.0), "9.999999999999997e-7"},
        {1e-7, "1e-7"},
        {-1e-7, "-1e-7"},
        {1.5e-7, "1.5e-7"},
        {1.23e-18, "1.23e-18"},
        {std::numeric_limits<double>::denorm_min(), "5e-324"},
        {DBL_MIN, "2.2250738585072014e-308"},
    };
    for (const auto& c : cases) EXPECT_EQ(rendered(Value::number(c.number)), c.expected) << c.expected;
}

TEST(JsonRender, EscapesStringsAndKeys) {
    std::string controls;
    for (char c = 0; c < 0x20; ++c) controls += c;
    const struct {
        std::string text, expected;
    } cases[] = {
        {controls,
         R"("\u0000\u0001\u0002\u0003\u0004\u0005\u0006\u0007\b\t\n\u000b\f\r\u000e\u000f)"
         R"(\u0010\u0011\u0012\u0013\u0014\u0015\u0016\u0017\u0018\u0019\u001a\u001b\u001c\u001d\u001e\u001f")"},
        {"say \"hi\" \\ bye", R"("say \"hi\" \\ bye")"},
        {"<a href=\"/x\">&amp;</a>", R"("\u003ca href=\"/x\"\u003e\u0026amp;\u003c/a\u003e")"},
        {"http://x/y?a=1", R"("http://x/y?a=1")"},
        {"\x7F", "\"\x7F\""},
        {"é 😀 Небо", "\"é 😀 Небо\""},
        {"a\xE2\x80\xA8" "b\xE2\x80\xA9" "c", R"("a\u2028b\u2029c")"},
        {"\xE2\x80\xA7\xE2\x80\xAA", "\"\xE2\x80\xA7\xE2\x80\xAA\""},  // their neighbours
        // Bytes that start no valid sequence, in strings made in code.
        {"\xFF", R"("\ufffd")"},
        {"a\xE2\x82", R"("a\ufffd\ufffd")"},
        {"\xED\xA0\x80", R"("\ufffd\ufffd\ufffd")"},
        {"\xC0\xAF<", R"("\ufffd\ufffd\u003c")"},
        {"\xE2\x80", R"("\ufffd\ufffd")"},
    };
    for (const auto& c : cases) EXPECT_EQ(rendered(Value::string(c.text)), c.expected) << c.expected;

    // Keys must take the same escapes as string values, so one key carries both a markup character
    // and a newline.
    std::vector<Member> members;
    members.push_back({"<k>\n", Value::number(1)});
    EXPECT_EQ(rendered(Value::object(std::move(members))), R"({"\u003ck\u003e\n":1})");
}

TEST(JsonValue, ObjectsKeepKeysSortedAndUnique) {
    // Value::object has to sort and drop duplicates itself, as decoding does. The "b" given last
    // wins, so 3 stays and 1 goes.
    std::vector<Member> members;
    members.push_back({"b", Value::number(1)});
    members.push_back({"a", Value::number(2)});
    members.push_back({"b", Value::number(3)});
    const Value object = Value::object(std::move(members));
    ASSERT_EQ(object.members().size(), 2u);
    EXPECT_EQ(object.members()[0].key, "a");
    EXPECT_EQ(object.members()[1].key, "b");
    ASSERT_NE(object.find("b"), nullptr);
    EXPECT_EQ(object.find("b")->asNumber(), 3);
    EXPECT_EQ(object.find("c"), nullptr);
    EXPECT_EQ(object.find(""), nullptr);
    // A lookup on a value that is no object gives a null pointer, just like a missing key.
    EXPECT_EQ(Value::array().find("a"), nullptr);
}

TEST(JsonValue, CopiesAreDeepAndIndependent) {
    Value original;
    ASSERT_EQ(decode(R"({"a":[1,{"s":"x"}],"b":true})", original), "");
    Value copy = original;
    EXPECT_EQ(copy, original);
    // Changes the innermost string, three levels down, so a part shared with the original at some
    // level on the way would show in the rendering of the original.
    copy.members()[0].value.items()[1].members()[0].value.asString() = "changed";
    EXPECT_EQ(rendered(original), R"({"a":[1,{"s":"x"}],"b":true})");
    EXPECT_EQ(rendered(copy), R"({"a":[1,{"s":"changed"}],"b":true})");
    EXPECT_FALSE(copy == original);

    Value moved = std::move(copy);
    // Moving from a value leaves null behind, not some unspecified state.
    EXPECT_TRUE(copy.isNull());
    // Moving a part of a value onto the whole of it.
    moved = std::move(moved.members()[0].value);
    // The source lay inside the target, so the assignment has to take the part out before it drops
    // the old contents; the other order would destroy what is being moved.
    EXPECT_EQ(rendered(moved), R"([1,{"s":"changed"}])");
}

TEST(JsonValue, AccessorsOfAnotherTypeGiveEmptyContents) {
    Value number = Value::number(7);
    EXPECT_EQ(number.asString(), "");
    EXPECT_TRUE(number.items().empty());
    EXPECT_TRUE(number.members().empty());
    EXPECT_FALSE(number.asBoolean());
    // The string accessor hands out something writable even for a number, but the write must not
    // reach the number, which still renders as 7.
    number.asString() = "written";
    EXPECT_EQ(rendered(number), "7");
    EXPECT_EQ(Value::string("s").asNumber(), 0);
}

TEST(JsonValue, ForEachMemberReachesTheObjectsItIsLetInto) {
    Value v;
    ASSERT_EQ(decode(R"([{"hls":"a","x":[{"hls":"b"},[{"hls":"c","y":{"hls":"d"}}]]},"hls",)"
                     R"({"skip":{"hls":"e"},"hls":{"hls":"f"}}])",
                     v),
              "");
    std::vector<std::string> seen;
    // The callback sees a member before its value is entered, so it can rewrite the value in
    // place. Its result decides whether the walk goes into that value; arrays on the way are
    // passed through without a call.
    mirt::json::forEachMember(v, [&](Member& m) {
        seen.emplace_back(m.key);
        if (m.key == "hls" && m.value.isString()) m.value.asString() = "/media/" + m.value.asString().str();
        return m.key != "skip" && m.key != "hls";
    });
    EXPECT_EQ(rendered(v), R"([{"hls":"/media/a","x":[{"hls":"/media/b"},[{"hls":"/media/c","y":{"hls":"/media/d"}}]]},)"
                           R"("hls",{"hls":{"hls":"f"},"skip":{"hls":"e"}}])");
    // Objects entered hold 2, 1, 2, 1 and 2 members. The refused "skip" and "hls" count
    // themselves, but not what lies beneath them, so "e" and "f" keep their text.
    EXPECT_EQ(seen.size(), 8u);  // the members of the five objects walked into
}

TEST(JsonDepth, TenThousandLevelsDecodeAndOneMoreFails) {
    for (const std::string& doc : {nestedArrays(10000), nestedMixed(10000)}) {
        Value v;
        EXPECT_EQ(decode(doc, v), "");
        // Compared inside EXPECT_TRUE so that a failure doesn't print two documents of many
        // thousand characters.
        EXPECT_TRUE(rendered(v) == doc);
    }
    // Arrays and objects count towards the same limit, so the mixed nest fails at 10001 too. The
    // million-level documents must come back as errors as well, whether their brackets are closed
    // or not.
    for (const std::string& doc : {nestedArrays(10001), nestedMixed(10001), repeat("[", 1000000),
                                   nestedArrays(1000000), repeat("{\"a\":", 1000000)}) {
        Value v;
        EXPECT_NE(decode(doc, v), "");
    }
}

TEST(JsonDepth, DeepValuesNeedNoMoreThanASmallStack) {
    onSmallStack([] {
        const std::string doc = nestedMixed(10000);
        Value decoded;
        ASSERT_EQ(decode(doc, decoded), "");
        Value copy = decoded;
        EXPECT_TRUE(copy == decoded);
        EXPECT_TRUE(rendered(copy) == doc);
        std::size_t members = 0;
        mirt::json::forEachMember(copy, [&](Member&) { return ++members > 0; });
        // Every second of the 10000 containers is an object with one member, which makes 5000. The
        // callback's result is always true, so the walk reaches the bottom.
        EXPECT_EQ(members, 5000u);
        // The target still holds the deep value, so this also drops 10000 old levels on the small
        // stack.
        EXPECT_NE(decode(repeat("[", 1000000), decoded), "");
    });
    // Built in code a value can go deeper than any document; it still takes no stack per level.
    onSmallStack([] {
        const std::size_t depth = 200000;
        Value v = Value::number(1);
        // Each turn moves the value so far into a one-item array, so the nest grows outwards
        // without copying. With 200000 levels in 2 MiB there are about 10 bytes of stack per
        // level, too few for a function call on each.
        for (std::size_t i = 0; i < depth; ++i) {
            std::vector<Value> items;
            items.push_back(std::move(v));
            v = Value::array(std::move(items));
        }
        Value copy = v;
        EXPECT_TRUE(copy == v);
        EXPECT_TRUE(rendered(copy) == repeat("[", depth) + "1" + repeat("]", depth));
        // Overwriting both values tears down 200000 levels each time, so releasing a value must
        // not recurse either.
        copy = Value();
        v = Value::string("done");
        EXPECT_EQ(rendered(v), "\"done\"");
    });
}

TEST(JsonDecode, DecodesAnObjectOfTwentyMebibytes) {
    // Keys already in order and values without white space: the rendering is the document
    // again, but for the escapes of "<", ">" and "&".
    const std::size_t size = 20971520;
    std::string doc = "{", expected = "{";
    std::size_t count = 0;
    // A pair takes at most 32 bytes, so stopping within 64 of the target always leaves room for
    // the last member.
    while (doc.size() < size - 64) {
        // Counting from 10000000 keeps all numbers at eight digits, so their order as text is
        // their order as numbers and sorting moves nothing.
        const std::string key = "\"k" + std::to_string(10000000 + count) + "\":";
        // The count rises only after the key is built: k10000000 counts as even and gets the link,
        // k10000001 gets the text with the characters to escape.
        const bool odd = count++ % 2;
        doc += key + (odd ? "\"Небо/<&>\"," : "\"http://cdn/x.m3u8\",");
        expected += key + (odd ? R"("Небо/\u003c\u0026\u003e",)" : "\"http://cdn/x.m3u8\",");
    }
    // The filler takes what is left minus 7, the five characters before it and the two after it,
    // so the document hits its size exactly. The key "z" sorts after all the "k" keys.
    const std::string last = "\"z\":\"" + std::string(size - doc.size() - 7, 'v') + "\"}";
    doc += last;
    expected += last;
    ASSERT_EQ(doc.size(), size);

    Value v;
    ASSERT_EQ(decode(doc, v), "");
    ASSERT_EQ(v.members().size(), count + 1);
    EXPECT_EQ(v.find("k10000000")->asString(), "http://cdn/x.m3u8");
    EXPECT_EQ(v.find("k10000001")->asString(), "Небо/<&>");
    EXPECT_TRUE(rendered(v) == expected);  // not printed in full when it fails
}

TEST(JsonBoundary, FindsTheEndWhereDecodingDoes) {
    const std::string cases[] = {
        // well-formed values, with and without bytes after them
        "[1,2] trailing", "  {\"a\":\"}\"} x", "{\"a\":[1,{\"b\":\"]\"}],\"c\":{}}",
        "\"a\\\"b\"x", "\"\\\\\"\"", "[\"a\\\\\\\"]\"]", "{\"k\":\"\\u005d\\\"\"}", "\"é😀\\u00e9\"",
        "123 ", "123", "-0.5e+3]", "0", "01", "-0", "1.5.", "1e5e", "2E-3,", "truex", "false", "null",
        "[[[]]]", "\t\r\n{}", nestedArrays(10000), nestedMixed(10000),
        // malformed or cut off
        "", "   ", "nul", "nux", "tx", "-", "-x", "1.", "1.x", "1e", "1e+", "1ex", "[1,2", "x", "]",
        "\"a\x01\"", "\"abc", "{\"a\":tru", "[\"\\", nestedArrays(10001), repeat("[", 20000),
    };
    for (const auto& doc : cases) {
        Value whole;
        std::size_t end = 0;
        const std::string error = decode(doc, whole, end);
        // The extra 1 feeds a whole document in one piece and keeps the step above zero for the
        // empty one.
        for (const std::size_t piece : {std::size_t{1}, std::size_t{3}, doc.size() + 1}) {
            Boundary boundary;
            std::size_t fed = 0;
            while (fed < doc.size() && !boundary.feed(std::string_view(doc).substr(fed, piece)))
                fed += piece;
            // The loop stops without counting the piece that held the end, so it is added here,
            // capped at the document's length. "[1,2] trailing" in pieces of 3 stops in the second
            // piece with 6 bytes fed and the end at 5.
            fed = std::min(doc.size(), fed + piece);
            const bool doneBeforeTheEnd = boundary.done();
            // Tells the search that no more bytes will come. It must settle even for cut-off
            // input; malformed() then says which way it went.
            EXPECT_TRUE(boundary.finish());
            const std::string label = doc.substr(0, 40) + " in pieces of " + std::to_string(piece);
            // A reader that stops here has what decoding needs.
            Value early;
            EXPECT_EQ(decode(std::string_view(doc).substr(0, fed), early), error) << label;
            EXPECT_EQ(boundary.malformed(), !error.empty()) << label;
            // The end means something only for a decoded value, and a value has at least one byte,
            // so the index end - 1 below stays in range.
            if (!error.empty()) continue;
            EXPECT_EQ(boundary.end(), end) << label;
            EXPECT_TRUE(early == whole) << label;
            // Only a number at the very end of the body waits for the end to be known.
            EXPECT_EQ(doneBeforeTheEnd, end < doc.size() || !std::isdigit(static_cast<unsigned char>(doc[end - 1])))
                << label;
            // Byte by byte, at most one byte past the value may be taken. A number needs that
            // byte: "123 " is done only at the space, with 4 fed and the end at 3.
            if (piece == 1 && doneBeforeTheEnd) {
                EXPECT_LE(fed, end + 1) << label;
            }
        }
    }
}

TEST(JsonRoundTrip, RandomValuesSurviveRenderingAndDecoding) {
    // The fixed seed and plain remainders, rather than library distributions, give the same values
    // on each run, so a failure can be repeated.
    std::mt19937_64 random(20261216);
    // All pieces are valid UTF-8. An invalid byte would come back as U+FFFD and break the
    // comparison though nothing was wrong.
    const std::vector<std::string> pieces = {
        "a", "Z", "0", " ", "\"", "\\", "/", "<", ">", "&", "\n", "\t", std::string(1, '\0'), "\x1F", "\x7F",
        "é", "Я", "€", "\xE2\x80\xA8", "\xE2\x80\xA9", "😀", "\xF4\x8F\xBF\xBF", "\xEF\xBF\xBD"};
    auto text = [&] {
        std::string s;
        for (auto n = random() % 6; n > 0; --n) s += pieces[random() % pieces.size()];
        return s;
    };
    auto number = [&] {
        // Random bits can form an infinity or a NaN, which JSON can't express, so the draw repeats
        // until the number is finite. The other branch gives whole numbers from -1000000 to
        // 1000000; the cast to signed comes first so the subtraction can go below zero.
        for (;;) {
            const double d = random() % 2 ? std::bit_cast<double>(random())
                                          : static_cast<double>(static_cast<std::int64_t>(random() % 2000001) - 1000000);
            if (std::isfinite(d)) return d;
        }
    };
    // At depth 0 only cases 0 to 4 can be drawn, none of which recurses, so make(4) nests at most
    // four containers.
    std::function<Value(int)> make = [&](int depth) -> Value {
        switch (random() % (depth > 0 ? 7 : 5)) {
        case 0: return Value();
        case 1: return Value::boolean(random() % 2);
        case 2: case 3: return Value::number(number());
        case 4: return Value::string(text());
        case 5: {
            std::vector<Value> items;
            for (auto n = random() % 5; n > 0; --n) items.push_back(make(depth - 1));
            return Value::array(std::move(items));
        }
        default: {
            std::vector<Member> members;
            // Braces evaluate left to right, so the key is drawn before the value and the random
            // sequence stays fixed. Keys may repeat or be empty; Value::object settles duplicates
            // before anything is compared.
            for (auto n = random() % 5; n > 0; --n) members.push_back({text(), make(depth - 1)});
            return Value::object(std::move(members));
        }
        }
    };
    for (int i = 0; i < 2000; ++i) {
        const Value v = make(4);
        const std::string text1 = rendered(v);
        Value back;
        ASSERT_EQ(decode(text1, back), "") << text1;
        EXPECT_TRUE(back == v) << text1;
        EXPECT_EQ(rendered(back), text1);  // numbers back bit for bit, -0 included
    }
}
