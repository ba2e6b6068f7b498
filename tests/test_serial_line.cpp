// The production line's second pass through kestro2-cli against simulated
// boards: a serial number per board from a shared counter file, retries of a
// failed board, and the report's lines checked against docs/report.schema.json.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <set>
#include <thread>
#include <variant>

#include "e2e_util.h"
#include "sim/sim.h"

namespace {

// ---- A small JSON reader and the schema subset docs/report.schema.json uses --

struct Json;
using JsonObject = std::map<std::string, Json>;
using JsonArray = std::vector<Json>;
// One JSON value of whichever kind. The forward declaration above lets the array and object
// aliases name the type before it is complete. A default-made value holds the first alternative,
// null, and ReportSchema falls back on that when its text cannot be read.
struct Json {
    std::variant<std::nullptr_t, bool, double, std::string, JsonArray, JsonObject> v;
    // Numbers are all held as double, so an integer is told by its value and not by how it was
    // written: 1.0 counts, while 1.5 is cut to 1 by the cast and then differs.
    bool IsInteger() const {
        const double* d = std::get_if<double>(&v);
        return d && *d == static_cast<double>(static_cast<int64_t>(*d));
    }
    // std::get throws std::bad_variant_access when another kind is held, so a value under test is
    // asked with HasType before Object() or Text() unwraps it.
    const JsonObject& Object() const { return std::get<JsonObject>(v); }
    const std::string& Text() const { return std::get<std::string>(v); }
};

// A recursive-descent reader with one cursor, i_. Value reads one value and hands arrays and
// objects to Container, which calls Value again for what is inside. A failure comes back as an
// empty optional through every level and the cursor is not put back, so a reader serves for one
// pass over its text.
class JsonReader {
public:
    explicit JsonReader(const std::string& text) : t_(text) {}
    // The whole text as one value; none when it is not exactly that.
    std::optional<Json> Whole() {
        // Value skips blanks before itself, and this skips those after it. Whatever is then left
        // makes the text invalid: {"a":1}{ reads as a good object, but the cursor stops short of
        // the end.
        std::optional<Json> value = Value();
        Blank();
        if (!value || i_ != t_.size()) return std::nullopt;
        return value;
    }

private:
    void Blank() {
        while (i_ < t_.size() && std::isspace(static_cast<unsigned char>(t_[i_]))) ++i_;
    }
    // Moves the cursor past word if the text has it there, and leaves it alone otherwise. At the
    // end of the text compare sees an empty piece and reports a difference. What follows the word
    // is not looked at: in nullx the null is taken, and the x left over fails in the caller.
    bool Take(const char* word) {
        const size_t n = std::strlen(word);
        if (t_.compare(i_, n, word) != 0) return false;
        i_ += n;
        return true;
    }
    // Expects the cursor on the opening quote and leaves it after the closing one. Object keys and
    // string values both come through here.
    std::optional<std::string> String() {
        if (i_ >= t_.size() || t_[i_] != '"') return std::nullopt;
        std::string s;
        for (++i_; i_ < t_.size() && t_[i_] != '"'; ++i_) {
            // Raw control characters are not valid inside a JSON string. The cast matters where
            // char is signed: the bytes of UTF-8 text such as the Japanese messages would be
            // negative there and be refused as below 0x20.
            if (static_cast<unsigned char>(t_[i_]) < 0x20) return std::nullopt;
            if (t_[i_] != '\\') {
                s += t_[i_];
                continue;
            }
            if (++i_ >= t_.size()) return std::nullopt;
            const char e = t_[i_];
            // Two strings read in parallel: the position of the escape letter in the first is the
            // position of its character in the second. For \n the letter n is at 5, and meant[5]
            // is the line feed.
            const std::string simple = "\"\\/bfnrt", meant = "\"\\/\b\f\n\r\t";
            if (const size_t k = simple.find(e); k != std::string::npos) {
                s += meant[k];
            } else if (e == 'u' && i_ + 4 < t_.size()) {
                const unsigned code = static_cast<unsigned>(std::stoul(t_.substr(i_ + 1, 4), nullptr, 16));
                if (code >= 0x80) return std::nullopt;  // the report escapes control characters only
                s += static_cast<char>(code);
                // Stops on the last of the four hex digits, since the loop's own increment then
                // steps past it.
                i_ += 4;
            } else {
                return std::nullopt;
            }
        }
        // The loop also ends when the text runs out, so a string without its closing quote is
        // refused here.
        if (i_ >= t_.size()) return std::nullopt;
        ++i_;
        return s;
    }
    // The first character after the blanks decides the kind; what is no word, string or bracket
    // must be a number. On success the cursor is just past the value.
    std::optional<Json> Value() {
        Blank();
        if (i_ >= t_.size()) return std::nullopt;
        if (Take("null")) return Json{nullptr};
        if (Take("true")) return Json{true};
        if (Take("false")) return Json{false};
        if (t_[i_] == '"') {
            std::optional<std::string> s = String();
            if (!s) return std::nullopt;
            return Json{*s};
        }
        // One expression both steps over the opening bracket and tells Container which kind it
        // was, so Container starts on the first character inside.
        if (t_[i_] == '[' || t_[i_] == '{') return Container(t_[i_++] == '{');
        // The pattern is tied to the cursor's position and allows no leading zero. Of 01 it
        // matches just the 0, and the 1 left behind makes the surrounding read fail.
        static const std::regex number(R"(^-?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?)");
        std::smatch m;
        // The match results hold iterators into the searched string, so it needs a name and must
        // live until m has been read. The limit of 40 characters avoids copying the whole
        // remaining text for every number.
        const std::string rest = t_.substr(i_, 40);
        if (!std::regex_search(rest, m, number)) return std::nullopt;
        i_ += static_cast<size_t>(m.length(0));
        return Json{std::stod(m.str(0))};
    }
    // Reads members or items up to the closing bracket, with the cursor already past the opening
    // one. Both kinds share the loop; only an object reads a key and a colon before the value.
    std::optional<Json> Container(bool object) {
        JsonObject members;
        JsonArray items;
        Blank();
        // The empty container is settled before the loop because each round of the loop demands a
        // value. For the same reason a trailing comma fails: after the comma in {"a":1,} a key is
        // required and the brace is none.
        if (i_ < t_.size() && t_[i_] == (object ? '}' : ']')) {
            ++i_;
            return object ? Json{members} : Json{items};
        }
        for (;;) {
            Blank();
            std::optional<std::string> key;
            if (object) {
                if (!(key = String())) return std::nullopt;
                Blank();
                // A key given twice is refused instead of letting the later value replace the
                // earlier, so a report line that repeats a member shows up as a failure.
                if (!Take(":") || members.count(*key)) return std::nullopt;
            }
            std::optional<Json> value = Value();
            if (!value) return std::nullopt;
            if (object) members[*key] = *value;
            else items.push_back(*value);
            Blank();
            if (Take(",")) continue;
            if (Take(object ? "}" : "]")) return object ? Json{members} : Json{items};
            return std::nullopt;
        }
    }
    const std::string& t_;
    size_t i_ = 0;
};

// The schema's type names against the kind held. A whole number is both "integer" and "number". A
// name not listed here matches nothing, so a misspelt type in the schema shows as an error on the
// value.
bool HasType(const Json& value, const std::string& type) {
    if (type == "null") return std::holds_alternative<std::nullptr_t>(value.v);
    if (type == "boolean") return std::holds_alternative<bool>(value.v);
    if (type == "number") return std::holds_alternative<double>(value.v);
    if (type == "integer") return value.IsInteger();
    if (type == "string") return std::holds_alternative<std::string>(value.v);
    if (type == "object") return std::holds_alternative<JsonObject>(value.v);
    return type == "array" && std::holds_alternative<JsonArray>(value.v);
}

// Equality for enum entries. The kinds are compared first, so that std::get on b cannot throw.
// Past the scalar kinds only two nulls are equal; arrays and objects compare as different even
// with the same content.
bool SameJson(const Json& a, const Json& b) {
    if (a.v.index() != b.v.index()) return false;
    if (const double* d = std::get_if<double>(&a.v)) return *d == std::get<double>(b.v);
    if (const std::string* s = std::get_if<std::string>(&a.v)) return *s == std::get<std::string>(b.v);
    if (const bool* f = std::get_if<bool>(&a.v)) return *f == std::get<bool>(b.v);
    return std::holds_alternative<std::nullptr_t>(a.v);
}

// What is wrong with value under schema (type, enum, pattern, minimum,
// properties, required, additionalProperties: false); empty when nothing.
std::vector<std::string> SchemaErrors(const Json& schema, const Json& value, const std::string& where) {
    // Errors are gathered over the whole value, nested objects included, with where growing into a
    // dotted path such as line.serial. Schema keywords other than those handled below are passed
    // over.
    std::vector<std::string> errors;
    const JsonObject& s = schema.Object();
    // The type may be a single name or a list such as ["integer","null"]; both become a list, and
    // matching one entry is enough.
    if (auto type = s.find("type"); type != s.end()) {
        std::vector<std::string> types;
        if (const std::string* one = std::get_if<std::string>(&type->second.v)) types = {*one};
        else
            for (const Json& t : std::get<JsonArray>(type->second.v)) types.push_back(t.Text());
        // A wrong type ends the check at once with a single error, since the other rules say
        // nothing useful about such a value: "1" for an integer with a minimum counts once.
        if (std::none_of(types.begin(), types.end(), [&](const std::string& t) { return HasType(value, t); }))
            return {where + ": not of its type"};
    }
    if (auto allowed = s.find("enum"); allowed != s.end()) {
        const JsonArray& list = std::get<JsonArray>(allowed->second.v);
        if (std::none_of(list.begin(), list.end(), [&](const Json& e) { return SameJson(e, value); }))
            errors.push_back(where + ": not one of its values");
    }
    // Applies to strings alone, so a null that the type list permits is not held against the
    // pattern. The search finds a match anywhere in the text; a pattern for the whole text must
    // carry its own ^ and $.
    if (auto pattern = s.find("pattern"); pattern != s.end() && HasType(value, "string")) {
        if (!std::regex_search(value.Text(), std::regex(pattern->second.Text())))
            errors.push_back(where + ": does not match " + pattern->second.Text());
    }
    // The bound itself is allowed: under a minimum of 1, the value 1 passes and 0 is too small.
    if (auto minimum = s.find("minimum"); minimum != s.end() && HasType(value, "number")) {
        if (std::get<double>(value.v) < std::get<double>(minimum->second.v)) errors.push_back(where + ": too small");
    }
    if (!HasType(value, "object")) return errors;
    const JsonObject& members = value.Object();
    const JsonObject* properties = nullptr;
    if (auto p = s.find("properties"); p != s.end()) properties = &p->second.Object();
    if (auto required = s.find("required"); required != s.end())
        for (const Json& name : std::get<JsonArray>(required->second.v))
            if (!members.count(name.Text())) errors.push_back(where + ": " + name.Text() + " is missing");
    for (const auto& [name, member] : members) {
        // Without a properties member there is nothing to look in, and the default iterator is a
        // mere placeholder. The next condition tests properties first, so the placeholder is never
        // compared.
        const auto p = properties ? properties->find(name) : JsonObject::const_iterator{};
        if (properties && p != properties->end()) {
            const std::vector<std::string> inner = SchemaErrors(p->second, member, where + "." + name);
            // A member the schema describes is checked by the same function one level down. One it
            // does not describe is an error only where additionalProperties is the literal false;
            // otherwise it is ignored.
            errors.insert(errors.end(), inner.begin(), inner.end());
        } else if (auto extra = s.find("additionalProperties"); extra != s.end() &&
                                                                std::holds_alternative<bool>(extra->second.v) &&
                                                                !std::get<bool>(extra->second.v)) {
            errors.push_back(where + ": " + name + " is not in the schema");
        }
    }
    return errors;
}

// Read and parsed at the first call and then shared by all checks of the test process. A schema
// file that cannot be parsed gives a null value, which has no object to unwrap; the first test
// below asserts on that.
const Json& ReportSchema() {
    static const Json schema = [] {
        const std::string text = k2test::ReadText(std::string(KESTRO2_SOURCE_DIR) + "/docs/report.schema.json");
        std::optional<Json> parsed = JsonReader(text).Whole();
        return parsed.value_or(Json{});
    }();
    return schema;
}

// The JSON objects of a file of JSON lines, each checked against schema
// when one is given.
std::vector<JsonObject> JsonLines(const std::string& path, const Json* schema) {
    std::vector<JsonObject> lines;
    std::istringstream in(k2test::ReadText(path));
    for (std::string line; std::getline(in, line);) {
        std::optional<Json> parsed = JsonReader(line).Whole();
        // A line that is no object is reported and then left out, so the caller's count of lines
        // is short too. A line that merely breaks the schema is reported and kept.
        EXPECT_TRUE(parsed && HasType(*parsed, "object")) << line;
        if (!parsed || !HasType(*parsed, "object")) continue;
        if (schema)
            for (const std::string& e : SchemaErrors(*schema, *parsed, "line")) ADD_FAILURE() << e << "\n" << line;
        lines.push_back(parsed->Object());
    }
    return lines;
}

// The report's lines, each read and checked against the schema.
std::vector<JsonObject> ReportLines(const std::string& path) { return JsonLines(path, &ReportSchema()); }

// Gives -1 for a member that is absent or no number, which cannot equal a serial, an attempt or a
// retry count, so a missing member fails the comparison without a throw.
double Number(const JsonObject& line, const std::string& key) {
    const auto at = line.find(key);
    return at != line.end() && HasType(at->second, "number") ? std::get<double>(at->second.v) : -1;
}
// The same for strings: an absent member, or one of another kind such as null, reads as empty.
std::string Text(const JsonObject& line, const std::string& key) {
    const auto at = line.find(key);
    return at != line.end() && HasType(at->second, "string") ? at->second.Text() : std::string();
}

// Checks the checker itself on a small schema, so that a clean report later on means something.
TEST(ReportSchema, ValidatorCatchesWhatTheSchemaForbids) {
    ASSERT_TRUE(HasType(ReportSchema(), "object")) << "docs/report.schema.json is no JSON object";
    const Json schema = *JsonReader(R"({"type":"object","required":["a"],"additionalProperties":false,
        "properties":{"a":{"type":["integer","null"],"minimum":1},"b":{"type":"string","pattern":"^x+$",
        "enum":["x","xx"]}}})")
                             .Whole();
    // The expected count of errors shows which rules fired. "y" breaks both the pattern and the
    // enum and counts 2; "xxx" fits ^x+$ but is not listed and counts 1; null for a is allowed by
    // its type list and skips the minimum.
    const struct {
        const char* line;
        size_t errors;
    } cases[] = {
        {R"({"a":1,"b":"xx"})", 0}, {R"({"a":null})", 0},       {R"({"b":"x"})", 1},
        {R"({"a":1.5})", 1},        {R"({"a":0})", 1},          {R"({"a":1,"b":"xxx"})", 1},
        {R"({"a":1,"b":"y"})", 2},  {R"({"a":1,"c":true})", 1}, {R"({"a":"1"})", 1},
    };
    for (const auto& c : cases) {
        const std::optional<Json> value = JsonReader(c.line).Whole();
        ASSERT_TRUE(value) << c.line;
        EXPECT_EQ(SchemaErrors(schema, *value, "line").size(), c.errors) << c.line;
    }
    // In order: a trailing comma, a missing brace, text after the value, a leading zero and a
    // repeated key.
    for (const char* broken : {R"({"a":1,})", R"({"a":1)", R"({"a":1}{)", R"({"a":01})", R"({"a":1,"a":2})"})
        EXPECT_FALSE(JsonReader(broken).Whole()) << broken;
}

// ---- The line ----------------------------------------------------------------

constexpr uint32_t kRomSize = 0x8000;
// Four bytes from here end at 0x7FFF, the last address of a ROM of 0x8000 bytes, so a u32 number
// just fits.
constexpr uint32_t kSerialAt = 0x7FFC;  // over SAMPLE.MOT's last bytes: the serial number replaces them

// What the tests share: command lines for the program, simulated boards, and the reading back of
// flash and counter. GoogleTest makes a new fixture for each test, so the directories and the
// counter path are fresh each time, while runs within one test go on from the same counter.
struct SerialLine : ::testing::Test {
    k2test::TempDir cfgHome;
    k2test::TempDir out;
    // Built from out, so it has to be declared after it: members are initialised in the order of
    // declaration. The file itself is not made here; a run with --serial-start does that.
    std::string counter = out.file("serial.counter");
    // XDG_CONFIG_HOME is the base directory of a user's settings, so the runs do not depend on the
    // settings of whoever starts the tests.
    std::vector<std::string> Env() const { return {"XDG_CONFIG_HOME=" + cfgHome.path.string()}; }
    // The extra options follow the common ones, and the program file comes last. Tests rely on
    // both: one gives a second --lang that must win over the first, another swaps the last
    // argument for a file that does not exist.
    static std::vector<std::string> Write(const std::vector<std::string>& extra) {
        std::vector<std::string> a = {
            "write",      "--lang", "en",      "--ksi", "SIMCLS.KSI", "--baud-index", "4", "--no-reset-prompt",
            "--timeout1", "1",      "--verify"};
        a.insert(a.end(), extra.begin(), extra.end());
        a.push_back(k2test::BinPath("SAMPLE.MOT"));
        return a;
    }
    static std::unique_ptr<k2sim::Simulator> Board(const std::string& fault = "", int faultJobs = -1,
                                                   bool pace = false) {
        k2sim::Config cfg;
        cfg.pace = pace;
        // The fault-free copy has to be taken before ApplyFault changes cfg, and after pace is set
        // so that both configurations have it. The retry test depends on it: with faultJobs 1 its
        // board fails the first job and takes the second.
        cfg.withoutFaults = std::make_shared<const k2sim::Config>(cfg);
        cfg.faultJobs = faultJobs;
        if (!fault.empty()) EXPECT_TRUE(k2sim::ApplyFault(cfg, fault)) << fault;
        auto sim = std::make_unique<k2sim::Simulator>(cfg);
        std::string err;
        // EXPECT and not ASSERT, because a fatal assertion can only be used in a function that
        // returns void.
        EXPECT_TRUE(sim->start(&err)) << err;
        return sim;
    }
    // The u32le number at kSerialAt in the board's flash, and the rest of the
    // flash as the program with it.
    static uint32_t SerialIn(k2sim::Simulator& sim) {
        // The board may still be busy when the program has ended, so its flash is read only once
        // it is idle.
        EXPECT_TRUE(sim.waitIdle());
        const std::vector<uint8_t> flash = sim.flash();
        uint32_t n = 0;
        // From the highest byte down, as the lowest comes first in flash: E8 03 00 00 gives 0x3E8,
        // which is 1000.
        for (int i = 3; i >= 0; --i) n = (n << 8) | flash[kSerialAt + static_cast<uint32_t>(i)];
        std::vector<uint8_t> expected =
            k2test::ImageFromSRecords(k2test::ReadText(k2test::BinPath("SAMPLE.MOT")), kRomSize);
        // Puts the number just read into the expected image, so the comparison proves the rest of
        // the flash and not the number. Callers must compare the returned number with what they
        // expect.
        for (uint32_t i = 0; i < 4; ++i) expected[kSerialAt + i] = static_cast<uint8_t>(n >> (8 * i));
        EXPECT_EQ(flash, expected) << "the flash is not the program with its serial number";
        return n;
    }
    std::string CounterHolds() const { return k2test::ReadText(counter); }
};

// The address here and kSerialAt are the same place and must change together, as SerialIn reads
// there.
const std::string kSerialOption = "7FFC:u32le";

// Two processes write three boards each at the same time from one counter:
// six different numbers, each in its board's flash (verified there) and in
// the report line of its port; the counter goes on after the last.
TEST_F(SerialLine, TwoProcessesOfThreeBoardsNeverShareANumber) {
    std::vector<std::unique_ptr<k2sim::Simulator>> sims;
    for (int i = 0; i < 6; ++i) sims.push_back(Board());
    // Three neighbouring boards as one --ports list: 0 gives boards 0 to 2, and 3 gives boards 3
    // to 5, so the two processes share no port.
    const auto ports = [&](int first) {
        return sims[first]->devicePath() + "," + sims[first + 1]->devicePath() + "," + sims[first + 2]->devicePath();
    };
    const std::string report = out.file("r.jsonl");
    // Each thread writes its own element and the results are read after the joins, so no lock is
    // needed. The threads take p by copy, since the loop changes it while they run.
    k2test::CliResult results[2];
    std::vector<std::thread> runs;
    for (int p = 0; p < 2; ++p)
        runs.emplace_back([&, p] {
            results[p] = k2test::RunCli(Write({"--ports", ports(3 * p), "--serial", kSerialOption, "--serial-counter",
                                               counter, "--serial-start", "1000", "--report", report}),
                                        {}, Env());
        });
    for (std::thread& t : runs) t.join();
    for (const k2test::CliResult& r : results) EXPECT_EQ(r.exitCode, 0) << r.err;

    std::set<uint32_t> numbers;
    std::map<std::string, uint32_t> byPort;
    for (auto& sim : sims) {
        const uint32_t n = SerialIn(*sim);
        numbers.insert(n);
        byPort[sim->devicePath()] = n;
        const std::string shown = "[" + sim->devicePath() + "] serial: " + std::to_string(n) + " at 0x00007FFC";
        EXPECT_TRUE(results[0].err.find(shown) != std::string::npos || results[1].err.find(shown) != std::string::npos)
            << shown;
        // ... and in its row of the summary table.
        const std::regex row("(^|\n)" + sim->devicePath() + " +completed .*  serial " + std::to_string(n) + "\n");
        EXPECT_TRUE(std::regex_search(results[0].err, row) || std::regex_search(results[1].err, row)) << n;
    }
    EXPECT_EQ(numbers, (std::set<uint32_t>{1000, 1001, 1002, 1003, 1004, 1005}));
    // Both processes gave 1000 as the start, yet only the one that made the counter used it; six
    // numbers on, the next is 1006. The line breaks on both sides tie the search to a whole line.
    EXPECT_NE(CounterHolds().find("\nnext 1006\n"), std::string::npos) << CounterHolds();

    const std::vector<JsonObject> lines = ReportLines(report);
    ASSERT_EQ(lines.size(), 6u);
    std::set<std::string> runIds;
    for (const JsonObject& line : lines) {
        // A port that belongs to none of the boards gets a new entry of 0 from the map, which then
        // differs from the reported serial.
        EXPECT_EQ(Number(line, "serial"), byPort[Text(line, "port")]) << Text(line, "port");
        EXPECT_EQ(Text(line, "serialAt"), "00007FFC:u32le");
        EXPECT_EQ(Text(line, "outcome"), "completed");
        EXPECT_EQ(Text(line, "run"), Text(line, "runId"));
        EXPECT_EQ(Text(line, "portDevice"), Text(line, "port"));
        runIds.insert(Text(line, "runId"));
    }
    // One run identifier per process, shared by its three boards.
    EXPECT_EQ(runIds.size(), 2u);
}

// Processes killed (SIGKILL) right after their board's number was reserved,
// four at once: the counter is left whole, and none of their numbers is
// handed out again.
TEST_F(SerialLine, CounterSurvivesProcessesKilledBetweenReserveAndWrite) {
    // Four boards for the processes that are killed and a fifth to show what the counter gives out
    // afterwards.
    std::vector<std::unique_ptr<k2sim::Simulator>> sims;
    for (int i = 0; i < 5; ++i) sims.push_back(Board("", -1, true));
    std::vector<std::string> shown(4);
    std::vector<std::thread> runs;
    for (int p = 0; p < 4; ++p)
        runs.emplace_back([&, p] {
            const auto r = k2test::RunCli(
                Write({"--port", sims[static_cast<size_t>(p)]->devicePath(), "--serial", kSerialOption,
                       "--serial-counter", counter, "--serial-start", "1000"}),
                [&, p](pid_t pid, const std::string& err) {
                    // The callback can come again with more output; once the number is noted there
                    // is nothing left to do.
                    if (!shown[static_cast<size_t>(p)].empty()) return;
                    const size_t at = err.find("serial: ");
                    // Waits for the end of the line, so that a number that has arrived only in
                    // part is not taken for the whole.
                    if (at == std::string::npos || err.find('\n', at) == std::string::npos) return;
                    // The text "serial: " has 8 characters, so the number starts at at + 8 and
                    // runs up to the next space.
                    shown[static_cast<size_t>(p)] = err.substr(at + 8, err.find(' ', at + 8) - at - 8);
                    kill(pid, SIGKILL);
                },
                Env());
            // A process ended by a signal is reported as 128 plus the signal's number, here 137.
            // Any other code means that it finished or failed before the kill.
            EXPECT_EQ(r.exitCode, 128 + SIGKILL) << r.err;
        });
    for (std::thread& t : runs) t.join();
    // Four entries in the set also prove the numbers distinct, as equal ones would fall together.
    EXPECT_EQ(std::set<std::string>(shown.begin(), shown.end()),
              (std::set<std::string>{"1000", "1001", "1002", "1003"}));
    EXPECT_NE(CounterHolds().find("\nnext 1004\n"), std::string::npos) << CounterHolds();

    // No --serial-start this time: the counter file exists and has to be usable as the killed
    // processes left it.
    const auto r = k2test::RunCli(
        Write({"--port", sims[4]->devicePath(), "--serial", kSerialOption, "--serial-counter", counter}), {}, Env());
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(SerialIn(*sims[4]), 1004u);
}

// A board whose first job fails (the erase, then the silent matching) is
// written by its retry: one report line per attempt, the board's serial
// number the same in both; the flash holds the program and that number.
TEST_F(SerialLine, RetryWritesTheBoardAfterAFailedFirstJob) {
    for (const char* fault : {"erase-error", "silent"}) {
        SCOPED_TRACE(fault);
        auto sim = Board(fault, 1);
        // Both rounds use the same directory, so the files carry the fault's name to keep the line
        // counts apart. The counter is shared on purpose of the rounds' numbers: the second round
        // goes on after 7, which is why the serial is compared with the flash and not with a
        // constant.
        const std::string report = out.file(std::string(fault) + ".jsonl");
        const std::string events = out.file(std::string(fault) + "-events.jsonl");
        const auto r = k2test::RunCli(
            Write({"--port", sim->devicePath(), "--retries", "2", "--serial", kSerialOption, "--serial-counter",
                   counter, "--serial-start", "7", "--report", report, "--events", events}),
            {}, Env());
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_NE(r.err.find("retry 1 of 2: the whole job again"), std::string::npos) << r.err;
        const uint32_t serial = SerialIn(*sim);
        const std::vector<JsonObject> lines = ReportLines(report);
        // Two retries are allowed but the first one succeeds, so there are two attempts and not
        // three.
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(Text(lines[0], "outcome"), "failed");
        EXPECT_EQ(Number(lines[0], "attempt"), 1);
        EXPECT_TRUE(std::get<bool>(lines[0].at("final").v) == false);
        EXPECT_FALSE(Text(lines[0], "error").empty());
        EXPECT_EQ(Text(lines[1], "outcome"), "completed");
        EXPECT_EQ(Number(lines[1], "attempt"), 2);
        EXPECT_EQ(Number(lines[1], "retriesUsed"), 1);
        EXPECT_TRUE(std::get<bool>(lines[1].at("final").v));
        for (const JsonObject& line : lines) EXPECT_EQ(Number(line, "serial"), serial);
        // Both attempts belong to one run of the program, but each is a job of its own.
        EXPECT_EQ(Text(lines[0], "runId"), Text(lines[1], "runId"));
        EXPECT_NE(Text(lines[0], "jobId"), Text(lines[1], "jobId"));
        // The event stream ends each attempt with its own finished event.
        std::vector<JsonObject> finished;
        // The events have a form of their own, so they are read without the report's schema.
        for (const JsonObject& event : JsonLines(events, nullptr))
            if (Text(event, "event") == "finished") finished.push_back(event);
        ASSERT_EQ(finished.size(), 2u);
        EXPECT_EQ(Text(finished[0], "outcome"), "failed");
        EXPECT_EQ(Number(finished[0], "attempt"), 1);
        EXPECT_FALSE(std::get<bool>(finished[0].at("final").v));
        EXPECT_EQ(Text(finished[1], "outcome"), "completed");
        EXPECT_TRUE(std::get<bool>(finished[1].at("final").v));
    }
}

// A counter that runs past what the format holds during a run: the boards
// that got a number are written, the one left is refused untouched.
TEST_F(SerialLine, ACounterThatRunsOutRefusesTheBoardLeft) {
    std::vector<std::unique_ptr<k2sim::Simulator>> sims;
    for (int i = 0; i < 3; ++i) sims.push_back(Board());
    const std::string report = out.file("r.jsonl");
    // One hex digit holds 0 to 15. Starting at 14, the boards get 14 and 15, and the third would
    // need 16.
    const auto r = k2test::RunCli(
        Write({"--ports", sims[0]->devicePath() + "," + sims[1]->devicePath() + "," + sims[2]->devicePath(), "--serial",
               "7FFF:hex:1", "--serial-counter", counter, "--serial-start", "14", "--report", report}),
        {}, Env());
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(r.err.find("past the largest number the format holds (15)"), std::string::npos) << r.err;
    // A multiset, because which of the three boards comes last to the counter is not fixed.
    std::multiset<std::string> outcomes;
    for (const JsonObject& line : ReportLines(report)) outcomes.insert(Text(line, "outcome"));
    EXPECT_EQ(outcomes, (std::multiset<std::string>{"completed", "completed", "refused"}));
    int untouched = 0;
    for (auto& sim : sims) untouched += sim->hostBytes().empty() ? 1 : 0;
    EXPECT_EQ(untouched, 1);
    EXPECT_NE(CounterHolds().find("\nnext 16\n"), std::string::npos) << CounterHolds();
}

// Only a failure is retried: a job refused before its port opened (it would
// be refused again) and a cancelled one end the board at once.
TEST_F(SerialLine, RefusedAndCancelledJobsAreNotRetried) {
    auto sim = Board("pause-block=2:1500");
    const std::string refusedReport = out.file("refused.jsonl");
    std::vector<std::string> refused =
        Write({"--port", sim->devicePath(), "--retries", "3", "--report", refusedReport});
    // The program file is the last argument Write adds, so this replaces it with one that does not
    // exist.
    refused.back() = out.file("no-such-program.mot");
    const auto r = k2test::RunCli(refused, {}, Env());
    EXPECT_EQ(r.exitCode, 2) << r.err;
    EXPECT_EQ(r.err.find("retry"), std::string::npos) << r.err;
    const std::vector<JsonObject> refusedLines = ReportLines(refusedReport);
    ASSERT_EQ(refusedLines.size(), 1u);
    EXPECT_EQ(Text(refusedLines[0], "outcome"), "refused");
    EXPECT_EQ(Text(refusedLines[0], "phase"), "refused");

    const std::string cancelledReport = out.file("cancelled.jsonl");
    bool sent = false;
    const auto c = k2test::RunCli(
        Write({"--port", sim->devicePath(), "--retries", "3", "--report", cancelledReport}),
        [&](pid_t pid, const std::string& err) {
            // Acts once, when the writing has begun; sent keeps later output from raising a second
            // SIGINT.
            if (sent || err.find("Writing user program...") == std::string::npos) return;
            // Holds the signal until the board has seen two flash writes, so the cancel falls in
            // the middle of the program.
            EXPECT_TRUE(sim->waitFlashWrites(2));
            kill(pid, SIGINT);
            sent = true;
        },
        Env());
    EXPECT_EQ(c.exitCode, 1) << c.err;
    EXPECT_EQ(c.err.find("retry"), std::string::npos) << c.err;
    const std::vector<JsonObject> cancelledLines = ReportLines(cancelledReport);
    ASSERT_EQ(cancelledLines.size(), 1u);
    EXPECT_EQ(Text(cancelledLines[0], "outcome"), "cancelled");
    EXPECT_TRUE(std::get<bool>(cancelledLines[0].at("final").v));
    // Covers both runs: the refused one never reached the board, and the cancelled one started a
    // single job.
    EXPECT_EQ(sim->jobsStarted(), 1);
}

// A failure's text as shown and its English, also for a Japanese run.
TEST_F(SerialLine, ReportGivesAFailuresTextAndItsEnglish) {
    for (const char* lang : {"en", "ja"}) {
        SCOPED_TRACE(lang);
        auto sim = Board("silent");
        const std::string report = out.file(std::string(lang) + ".jsonl");
        // This --lang comes after the one Write puts in, and the Japanese round needs the later
        // one to count.
        const auto r =
            k2test::RunCli(Write({"--port", sim->devicePath(), "--lang", lang, "--report", report}), {}, Env());
        EXPECT_EQ(r.exitCode, 1) << r.err;
        const std::vector<JsonObject> lines = ReportLines(report);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(Text(lines[0], "error"), std::string(lang) == "en"
                                               ? "Communication failed.\nPlease reset target cpu, and try again."
                                               : "通信ができません\nCPUをリセットしてもう一度起動してみてください");
        EXPECT_EQ(Text(lines[0], "errorEnglish"), "Communication failed.\nPlease reset target cpu, and try again.");
        EXPECT_EQ(Text(lines[0], "phase"), "none");
        EXPECT_NE(Text(lines[0], "notes").find("did not answer the bit-rate matching"), std::string::npos);
    }
}

// A board that fails every attempt: its retries end, its number is burnt by
// default and given back with --serial-reuse-failed, to go to the next board.
TEST_F(SerialLine, FailedBoardsNumberIsBurntUnlessReuseIsAsked) {
    auto broken = Board("erase-error");
    // The calls share the counter and the report file. The start of 50 matters to the first call
    // alone; the second finds the counter at 51.
    const auto failAgain = [&](bool reuse) {
        std::vector<std::string> extra = {"--port",           broken->devicePath(),
                                          "--retries",        "1",
                                          "--serial",         kSerialOption,
                                          "--serial-counter", counter,
                                          "--serial-start",   "50",
                                          "--report",         out.file("r.jsonl")};
        if (reuse) extra.push_back("--serial-reuse-failed");
        return k2test::RunCli(Write(extra), {}, Env());
    };
    const auto burnt = failAgain(false);
    EXPECT_EQ(burnt.exitCode, 1) << burnt.err;
    EXPECT_NE(burnt.err.find("serial 50 is not used again"), std::string::npos) << burnt.err;
    const auto given = failAgain(true);
    EXPECT_EQ(given.exitCode, 1) << given.err;
    EXPECT_NE(given.err.find("serial 51 given back"), std::string::npos) << given.err;
    EXPECT_EQ(broken->jobs().size(), 4u);  // two runs of two attempts each
    // 50 stays burnt, while 51 was handed out and came back: next has moved on to 52, and 51 waits
    // on a line of its own.
    EXPECT_NE(CounterHolds().find("\nnext 52\nreturned 51\n"), std::string::npos) << CounterHolds();

    auto good = Board();
    const auto r = k2test::RunCli(
        Write({"--port", good->devicePath(), "--serial", kSerialOption, "--serial-counter", counter}), {}, Env());
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // A returned number goes out before next is used, so this board gets 51 and not 52, and the
    // returned line is gone afterwards.
    EXPECT_EQ(SerialIn(*good), 51u);
    EXPECT_EQ(CounterHolds().find("returned"), std::string::npos) << CounterHolds();
    const std::vector<JsonObject> lines = ReportLines(out.file("r.jsonl"));
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(Text(lines[3], "phase"), "sendingProgram");  // the erase answer comes before the write
}

// Each format's bytes as they reach the flash: binary either way round, and
// ASCII digits with leading zeros; the counter's next number after each.
TEST_F(SerialLine, EachFormatWritesItsBytes) {
    // 3054 is 0x0BEE. The binary formats store that as four bytes; dec:6 and hex:5 write
    // characters, padded with zeros to their width, the hex letters in upper case.
    const struct {
        const char* format;
        std::vector<uint8_t> bytes;  // of 3054
    } cases[] = {
        {"u32be", {0x00, 0x00, 0x0B, 0xEE}},
        {"u32le", {0xEE, 0x0B, 0x00, 0x00}},
        {"dec:6", {'0', '0', '3', '0', '5', '4'}},
        {"hex:5", {'0', '0', 'B', 'E', 'E'}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        // Without this the second format would go on with 3055, as --serial-start only counts when
        // the counter is created.
        std::filesystem::remove(counter);
        auto sim = Board();
        const auto r = k2test::RunCli(Write({"--port", sim->devicePath(), "--serial", std::string("7FF0:") + c.format,
                                             "--serial-counter", counter, "--serial-start", "3054"}),
                                      {}, Env());
        EXPECT_EQ(r.exitCode, 0) << r.err;
        ASSERT_TRUE(sim->waitIdle());
        std::vector<uint8_t> expected =
            k2test::ImageFromSRecords(k2test::ReadText(k2test::BinPath("SAMPLE.MOT")), kRomSize);
        std::copy(c.bytes.begin(), c.bytes.end(), expected.begin() + 0x7FF0);
        EXPECT_EQ(sim->flash(), expected);
        EXPECT_NE(CounterHolds().find("\nnext 3055\n"), std::string::npos) << CounterHolds();
    }
}

// The serial options refused before any port opens: what does not fit the
// ROM or the format, what is missing, a counter that is no counter.
TEST_F(SerialLine, SerialOptionsThatCannotWorkAreUsageErrors) {
    auto sim = Board();
    // Counter files that must be refused for their content. The one holding 256 is well formed and
    // fails just for hex:2, whose largest number is 255.
    k2test::WriteText(out.file("damaged"), "next 12\nsomething else\n");
    k2test::WriteText(out.file("full"), "next 256\n");
    k2test::WriteText(out.file("returned-ahead"), "next 5\nreturned 3 5\n");  // 5 was never handed out
    k2test::WriteText(out.file("two-nexts"), "next 5\nnext 9\n");
    const std::string port = sim->devicePath();
    // The first two cases sit on the ROM's edge: four bytes from 7FFE would end at 8001, and 8000
    // is the first address past the last, 7FFF.
    const struct {
        std::vector<std::string> extra;
        const char* says;
    } cases[] = {
        {{"--serial", "7FFE:u32le", "--serial-counter", counter, "--serial-start", "1"}, "outside the page's ROM"},
        {{"--serial", "8000:dec:2", "--serial-counter", counter, "--serial-start", "1"}, "outside the page's ROM"},
        {{"--serial", "7FF0:u16", "--serial-counter", counter}, "FORMAT is u32le, u32be, dec:N or hex:N"},
        {{"--serial", "7FF0:dec:0", "--serial-counter", counter}, "dec:N takes 1 to 18 digits"},
        {{"--serial", "G:u32le", "--serial-counter", counter}, "ADDR is a hexadecimal address"},
        {{"--serial", "7FF0:u32le"}, "--serial needs --serial-counter FILE"},
        {{"--serial-counter", counter, "--serial-start", "1"}, "--serial-counter goes with --serial"},
        {{"--serial", "7FF0:u32le", "--serial-counter", counter}, "give --serial-start N to create it"},
        {{"--serial", "7FF0:u32le", "--serial-counter", out.file("damaged")}, "left alone"},
        {{"--serial", "7FF0:u32le", "--serial-counter", out.file("returned-ahead")}, "left alone"},
        {{"--serial", "7FF0:u32le", "--serial-counter", out.file("two-nexts")}, "left alone"},
        {{"--serial", "7FF0:hex:2", "--serial-counter", out.file("full")}, "more than hex:2 holds (255)"},
        {{"--serial", "7FF0:u32le", "--serial-counter", counter, "--serial-start", "1x"}, "decimal number"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> extra = c.extra;
        extra.insert(extra.end(), {"--port", port});
        const auto r = k2test::RunCli(Write(extra), {}, Env());
        EXPECT_EQ(r.exitCode, 2) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
    // After all the refusals no counter has been made, even where --serial-start was given, the
    // damaged file reads as before, and the board has received no byte.
    EXPECT_FALSE(std::filesystem::exists(counter));
    EXPECT_EQ(k2test::ReadText(out.file("damaged")), "next 12\nsomething else\n");
    EXPECT_TRUE(sim->hostBytes().empty());
}

}  // namespace
