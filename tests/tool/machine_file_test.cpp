// The machine file: its text read strictly (every refusal with its line), its keys checked
// against what each may be, the options it sets under the command line, and the settings in
// force printed with where each came from.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "child_process.h"
#include "cli/machine_file.h"
#include "cli/machine_text.h"
#include "cli/motion_options.h"

namespace vexo::tool {
namespace {

// The text mixes CRLF and LF line ends, a whole-line comment, a trailing comment, both quote
// styles, a section header with inner spaces, a hex number, an exponent, flags written with and
// without spaces around =, and arrays with uneven spacing, so one parse covers each kind of value.
TEST(MachineText, ReadsSectionsKeysAndEveryKindOfValue) {
    const MachineText t = ParseMachineText(
        "# a comment\r\n"
        "[network]\r\n"
        "port = \"/dev/tty\\\"x\\\\\"   # trailing comment\n"
        "name = 'C:\\dev'\n"
        "[ axis.x ]\n"
        "group = 0x81\n"
        "neg = -2.5e-1\n"
        "on = true\n"
        "off=false\n"
        "travel = [ -10, 2.5 ,3 ]\n"
        "empty = []\n");
    // The streamed message is built only when the assertion fails, that is when error is set, so
    // dereferencing it here cannot touch an empty error.
    ASSERT_FALSE(t.error) << t.error->line << ": " << t.error->message;
    // The comment line opens no section, so only [network] and [ axis.x ] count, and the second
    // keeps its name without the spaces.
    ASSERT_EQ(t.sections.size(), 2u);
    EXPECT_EQ(t.sections[1].name, "axis.x");
    EXPECT_EQ(t.sections[1].line, 5);
    // Eight entries: port, name, group, neg, on, off, travel and empty; comments and headers make
    // none.
    ASSERT_EQ(t.entries.size(), 8u);
    EXPECT_EQ(t.entries[0].section, "network");
    EXPECT_EQ(t.entries[0].value.text, "/dev/tty\"x\\");
    EXPECT_EQ(t.entries[0].line, 3);
    // A single-quoted string keeps its backslash as written, so \d is not read as an escape.
    EXPECT_EQ(t.entries[1].value.text, "C:\\dev");
    // 0x81 is read as hexadecimal, 129.
    EXPECT_EQ(t.entries[2].value.number, 0x81);
    // -2.5e-1 reads as -0.25.
    EXPECT_EQ(t.entries[3].value.number, -0.25);
    EXPECT_TRUE(t.entries[4].value.flag);
    // off=false, with no spaces, is still a Flag and not a string.
    EXPECT_EQ(t.entries[5].value.kind, MachineValue::Kind::Flag);
    EXPECT_FALSE(t.entries[5].value.flag);
    EXPECT_EQ(t.entries[6].value.numbers, (std::vector<double>{-10, 2.5, 3}));
    // An empty array gives an entry with no numbers rather than a refusal.
    EXPECT_TRUE(t.entries[7].value.numbers.empty());
}

// Each case gives the text, the line the refusal must name and a phrase its message must hold.
TEST(MachineText, RefusesBadTextWithItsLine) {
    struct Case {
        const char* text;
        int line;
        const char* says;
    } cases[] = {
        {"[a]\nk = 1\nk = 2\n", 3, "'k' given again (first at line 2)"},
        {"[a]\n[b]\n[a]\n", 3, "section [a] opened again (first at line 1)"},
        {"k = \"open\n", 1, "without its closing quote"},
        {"k = \"a\\qb\"\n", 1, "unknown escape"},
        {"\nk = 1 2\n", 2, "text after the value"},
        {"k = nan\n", 1, "is not a string"},
        {"k = inf\n", 1, "is not a string"},
        {"k = 1e\n", 1, "is not a string"},
        {"k = 12mm\n", 1, "is not a string"},
        {"k = 1.2.3\n", 1, "is not a string"},
        {"k = 1e999\n", 1, "is not a string"},
        {"k = .5\n", 1, "is not a string"},
        {"k = [1, \"a\"]\n", 1, "array holds numbers"},
        {"k = [1, 2\n", 1, "array holds numbers"},
        {"k = [1,]\n", 1, "array holds numbers"},
        {"k = {a = 1}\n", 1, "inline tables"},
        {"a.b = 1\n", 1, "dotted keys"},
        {"[[a]]\n", 1, "arrays of tables"},
        {"[a\n", 1, "without its closing ]"},
        {"[a.]\n", 1, "section name"},
        {"[a] x\n", 1, "text after the section header"},
        {"k\n", 1, "expected = after the key 'k'"},
        {"k =\n", 1, "'k' has no value"},
        {"= 1\n", 1, "expected a key"},
        {"k = 1\n\x01\n", 2, "control character"},
    };
    // Each text is parsed on its own, so one case's refusal cannot hide another's.
    for (const Case& c : cases) {
        const MachineText t = ParseMachineText(c.text);
        ASSERT_TRUE(t.error) << c.text;
        EXPECT_EQ(t.error->line, c.line) << c.text;
        EXPECT_NE(t.error->message.find(c.says), std::string::npos) << c.text << t.error->message;
        // A refused text yields no entries at all, not those read before the fault.
        EXPECT_TRUE(t.entries.empty());
    }
    // The explicit length of 10 keeps the NUL inside the quotes, which a C string would cut off,
    // so the NUL byte itself must be refused as a control character.
    const MachineText nul = ParseMachineText(std::string("k = \"a\0b\"\n", 10));
    ASSERT_TRUE(nul.error);
    EXPECT_NE(nul.error->message.find("control character"), std::string::npos);
    const MachineText huge = ParseMachineText(std::string(kMachineTextMax + 1, '#'));
    ASSERT_TRUE(huge.error);
    EXPECT_EQ(huge.error->line, 0);
    // The leading 1 plus kMachineArrayMax copies of ", 1" makes kMachineArrayMax + 1 elements, one
    // past the limit.
    std::string many = "k = [1";
    for (size_t i = 0; i < kMachineArrayMax; ++i) many += ", 1";
    EXPECT_TRUE(ParseMachineText(many + "]\n").error);
}

// A machine file with one axis and what it needs, then the lines a case adds.
std::string OneAxis(const std::string& more) {
    return "[axis.x]\naddress = 1\ncounts_per_mm = 100\n" + more;
}

// Each reason must begin with the file name, a colon, the line and then the message, checked as a
// prefix.
TEST(MachineFile, RefusesUnknownKeysAndBadValuesWithTheKeyAndLine) {
    struct Case {
        std::string text;
        const char* says;  // after "m.toml:"
    } cases[] = {
        {"[path]\nrate = 60\nspeed = 3\n", "3: unknown key 'speed' in [path]"},
        {"top = 1\n", "1: unknown key 'top' in no section"},
        {"[paths]\n", "1: unknown section [paths]"},
        {"[axis.w]\n", "1: unknown section [axis.w]"},
        {"[axis]\naddress = 1\n", "1: unknown section [axis]"},
        {"[axis.servo]\n", "1: unknown section [axis.servo]"},
        {"[path]\nrate = \"60\"\n", "2: [path] rate: give a number, not a string"},
        {"[path]\nrate = 60.5\n", "2: [path] rate: give a whole number"},
        {"[path]\nexact_stop = 1\n", "2: [path] exact_stop: give true or false, not a number"},
        {"[outputs]\nspindle = 5\n", "2: [outputs] spindle: give a string in quotes"},
        {"[run]\nstart = [1, 2]\n", "2: [run] start: give an array of three numbers"},
        {"[network]\nbaud = 38400\n", "2: [network] baud: 9600, 19200, 57600 or 115200"},
        {"[network]\nport = \"\"\n", "2: [network] port: give the serial device"},
        {OneAxis("address = 2\n"), "4: 'address' given again (first at line 2)"},
        {OneAxis("direction = 0\n"), "4: [axis.x] direction: -1 or 1"},
        {OneAxis("max_speed = 0\n"), "4: [axis.x] max_speed: 0.001 to 10000000 mm/min"},
        {OneAxis("travel = [5, -5]\n"), "4: [axis.x] travel: give [lowest, highest] mm"},
        {"[axis.x]\naddress = 1\n", "1: [axis.x] needs counts_per_mm"},
        {"[axis.x]\naddress = 33\ncounts_per_mm = 1\n", "2: [axis.x] address: 1 to 32"},
        {OneAxis("[axis.y]\naddress = 1\ncounts_per_mm = 100\n"),
         "5: [axis.y] address: module 1 is the X axis already"},
        {OneAxis("[axis.x.servo]\nkp = 100\n"),
         "4: [axis.x.servo] needs kd, ki, integration_limit, output_limit, current_limit, "
         "error_limit"},
        {OneAxis("[axis.y.servo]\n"), "4: [axis.y.servo] without [axis.y]"},
        {OneAxis("[axis.x.servo]\noutput_limit = 256\n"),
         "5: [axis.x.servo] output_limit: 0 to 255"},
        {OneAxis("[axis.x.homing]\ninput = \"switch\"\n"),
         "5: [axis.x.homing] input: \"limit1\", \"limit2\" or \"index\""},
        {OneAxis("[axis.x.homing]\nsearch_speed = 3000\nspeed = 3000\n"),
         "6: [axis.x.homing] speed: the older name of search_speed; give one of them"},
        {OneAxis("[axis.x.homing]\nlatch_speed = 0\n"),
         "5: [axis.x.homing] latch_speed: 0.001 to 10000000 mm/min"},
        {OneAxis("[homing]\norder = \"XZ\"\n"), "5: [homing] order: the letters of the file's axes"},
        {OneAxis("[homing]\norder = \"XX\"\n"), "5: [homing] order"},
    };
    for (const Case& c : cases) {
        MachineFile file;
        std::string reason;
        EXPECT_FALSE(ParseMachineFile("m.toml", c.text, file, reason)) << c.text;
        // rfind from position 0 finds the text only at the start, so this checks that reason
        // begins with "m.toml:" and the case's words.
        EXPECT_EQ(reason.rfind(std::string("m.toml:") + c.says, 0), 0u)
            << c.text << "\n" << reason;
    }
}

// The file read and applied, with the options the command line gave.
bool Apply(const std::string& text, const std::vector<std::string>& given, MotionOptions& o,
           std::string& reason) {
    MachineFile file;
    // A parse refusal is returned as it is, without applying anything to o.
    if (!ParseMachineFile("m.toml", text, file, reason)) return false;
    return ApplyMachineFile(
        file,
        [&given](const char* name) {
            return std::find(given.begin(), given.end(), name) != given.end();
        },
        o, reason);
}

// The file sets rate and accel, and X with a negative direction, a rapid and servo gains, while Y
// has an address and a scale only.
TEST(MachineFile, TheCommandLineOverridesTheFileWhichOverridesTheDefaults) {
    const std::string text =
        "[path]\nrate = 120\naccel = 800\n"
        "[outputs]\nspindle = \"5:0\"\n"
        "[axis.x]\naddress = 2\ncounts_per_mm = 200\ndirection = -1\nrapid = 6000\n"
        "[axis.x.servo]\nkp = 10\nkd = 20\nki = 1\nintegration_limit = 100\n"
        "output_limit = 200\ncurrent_limit = 0\nerror_limit = 1000\n"
        "[axis.y]\naddress = 1\ncounts_per_mm = 50\n";
    MotionOptions o;
    o.file = "part.nc";
    o.accel = 300;  // as the command line left it
    std::string reason;
    // "--accel" counts as given, so the file's accel of 800 is not applied and the 300 stays.
    ASSERT_TRUE(Apply(text, {"--accel"}, o, reason)) << reason;
    EXPECT_EQ(o.rate, 120);          // the file's
    EXPECT_EQ(o.accel, 300);         // the command line's
    EXPECT_EQ(o.tolerance, 0.01);    // the default
    EXPECT_EQ(o.spindle, "5:0");
    // Axes list the module address for X, Y and Z in that order: X at 2, Y at 1, and 0 for the
    // absent Z.
    EXPECT_EQ(o.axes, "2,1,0");
    // Each axis scale is counts_per_mm times direction: X is 200 times -1, giving -200; Y is 50; Z
    // is 0.
    EXPECT_EQ(o.scale, "-200,50,0");
    // Only X gives a rapid; the other places hold 0.
    EXPECT_EQ(o.axisRapid, "6000,0,0");
    EXPECT_EQ(o.axisSpeed, "");      // no axis gives one
    EXPECT_EQ(o.machine, "m.toml");

    MotionConfig c;
    ASSERT_TRUE(MakeMotionConfig(o, c, reason)) << reason;
    EXPECT_EQ(c.run.axes, (std::array<uint8_t, 3>{2, 1, 0}));
    EXPECT_EQ(c.run.scales[0], -200);
    // The rapid of 6000 mm/min becomes 6000 / 60 = 100 mm/s.
    EXPECT_EQ(c.prepare.axisRapid[0], 100);  // mm/s
    // A machine file was applied, so the axes are brought up before the run.
    EXPECT_TRUE(c.bringUp.enable);
    // Gains come only from an [axis.x.servo] section, so X has them and Y does not.
    ASSERT_TRUE(c.bringUp.gains[0]);
    EXPECT_EQ(c.bringUp.gains[0]->kp, 10);
    EXPECT_EQ(c.bringUp.gains[0]->errorLimit, 1000);
    EXPECT_EQ(c.bringUp.gains[0]->servoRate, 1);  // not given: one tick
    EXPECT_FALSE(c.bringUp.gains[1]);

    // A list option on the command line replaces the file's for every axis.
    MotionOptions over;
    over.file = "part.nc";
    // The command line's single scale stands in for all three axes, and the file's per-axis scales
    // are dropped; the axes still come from the file.
    over.scale = "1000";
    ASSERT_TRUE(Apply(text, {"--scale"}, over, reason)) << reason;
    EXPECT_EQ(over.scale, "1000");
    EXPECT_EQ(over.axes, "2,1,0");

    // Without a machine file nothing is brought up.
    MotionOptions plain;
    plain.file = "part.nc";
    plain.scale = "100";
    // The same c is reused; enable is false because these options name no machine file.
    ASSERT_TRUE(MakeMotionConfig(plain, c, reason)) << reason;
    EXPECT_FALSE(c.bringUp.enable);
}

// A relative tools path is resolved against the machine file's directory, not the working
// directory.
TEST(MachineFile, TheToolTableIsTakenFromBesideTheMachineFile) {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("vexo-shop-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    { std::ofstream(dir / "mill.tbl") << "T1 P1 D6 Z+12.5\n"; }
    const std::string machine = (dir / "mill.toml").string();
    const std::string table = (dir / "mill.tbl").string();
    // A bare name is joined to the machine file's directory, an absolute path is kept as given,
    // and an empty one means no table.
    for (const auto& [value, want] : {std::pair<std::string, std::string>{"mill.tbl", table},
                                      {table, table},
                                      {"", ""}}) {
        MachineFile file;
        std::string reason;
        ASSERT_TRUE(ParseMachineFile(machine, "[run]\ntools = \"" + value + "\"\n", file, reason))
            << reason;
        MotionOptions o;
        // The lambda reports every option as not given, so each value comes from the file.
        ASSERT_TRUE(ApplyMachineFile(file, [](const char*) { return false; }, o, reason)) << reason;
        EXPECT_EQ(o.tools, want);
        o.file = "part.nc";
        o.scale = "100";
        MotionConfig c;
        ASSERT_TRUE(MakeMotionConfig(o, c, reason)) << reason;
        // A table is loaded only when the tools path is not empty.
        EXPECT_EQ(c.gcode.tools.has_value(), !want.empty());
        if (c.gcode.tools) {
            EXPECT_EQ(c.gcode.tools->Find(1)->Length(), 12.5);
        }
    }
    // A table that is not there, or that is garbled, is refused with the machine file's line.
    for (const auto& [text, says] :
         {std::pair<std::string, std::string>{"[run]\n\ntools = \"none.tbl\"\n", ":3: run.tools: " + (dir / "none.tbl").string() + ": "},
          {"[run]\ntools = \"bad.tbl\"\n", ":2: run.tools: " + (dir / "bad.tbl").string() + ":2: Z without a number"}}) {
        { std::ofstream(dir / "bad.tbl") << "T1 Z1\nT2 Z\n"; }
        MachineFile file;
        std::string reason;
        // Parsing succeeds; the missing or garbled table is found only when the file is applied.
        ASSERT_TRUE(ParseMachineFile(machine, text, file, reason)) << reason;
        MotionOptions o;
        EXPECT_FALSE(ApplyMachineFile(file, [](const char*) { return false; }, o, reason));
        // The reason starts with the machine file's path and line, then the key and the table's
        // path.
        EXPECT_EQ(reason.rfind(machine + says, 0), 0u) << reason;
    }
    std::filesystem::remove_all(dir);
}

// These values pass the text checks but fail the later checks a run makes, and the reason still
// names the file, the line and the key as section.key.
TEST(MachineFile, AValueARunWouldRefuseIsNamedByItsKeyAndLine) {
    struct Case {
        std::string text;
        const char* says;
    } cases[] = {
        {"[path]\nrate = 50\n", "m.toml:2: path.rate: 30, 60 or 120"},
        {"[outputs]\n\nspindle = \"5\"\n", "m.toml:3: outputs.spindle: give ADDR:BIT"},
        {"[outputs]\nspindle_pwm = \"5:1\"\n", "m.toml:2: outputs.spindle_pwm: --spindle-pwm needs --spindle-max"},
        {"[network]\nmodules = \"servo:75,toaster:1\"\n", "m.toml:2: network.modules: cannot read"},
        {"[axis.x]\naddress = 1\ncounts_per_mm = 100\n[axis.z]\naddress = 3\ncounts_per_mm = 100\n",
         "m.toml:2: axis.x.address: an X axis is required, and a Z axis needs a Y axis"},
    };
    // Nothing is marked given, so every value comes from the file and its refusal carries the
    // file's line.
    for (const Case& c : cases) {
        MotionOptions o;
        std::string reason;
        EXPECT_FALSE(Apply(c.text, {}, o, reason)) << c.text;
        EXPECT_EQ(reason.rfind(c.says, 0), 0u) << c.text << "\n" << reason;
    }
    // The same value given on the command line over the file is the command line's to answer.
    MotionOptions o;
    std::string reason;
    // With --rate marked given, the file's rate of 50 is not applied; only the refusal is checked,
    // not where its reason points.
    EXPECT_FALSE(Apply("[path]\nrate = 50\n", {"--rate"}, o, reason));
}

// FormatSettings prints each setting with its value padded to one column and a comment naming its
// source: file and line, the command line, or default.
TEST(MachineFile, SettingsInForceNameTheirSourceAndReadBackTheSame) {
    const std::string text =
        "[path]\nrate = 120\n"
        "[run]\nstart = [1, 2.5, -3]\n"
        "[axis.x]\naddress = 1\ncounts_per_mm = 100\ndirection = -1\ntravel = [0, 300]\n"
        "[axis.x.homing]\ninput = \"index\"\n";
    MotionOptions o;
    o.accel = 250;
    std::string reason;
    ASSERT_TRUE(Apply(text, {"--accel"}, o, reason)) << reason;
    // Only --accel counts as given, matching the Apply call above.
    const auto given = [](const char* name) { return std::string(name) == "--accel"; };
    // The port and baud passed in are printed as the defaults when the file gives neither.
    const std::string shown = FormatSettings(o, given, "/dev/ttyS1", 19200);
    for (const char* line : {"[path]\nrate = 120                        # m.toml:2\n",
                             "accel = 250                       # command line (--accel)\n",
                             "tolerance = 0.01                  # default\n",
                             "start = [1, 2.5, -3]              # m.toml:4\n",
                             "[axis.x]\naddress = 1                       # m.toml:6\n",
                             "direction = -1                    # m.toml:8\n",
                             "travel = [0, 300]                 # m.toml:9\n",
                             "input = \"index\"                   # m.toml:11\n",
                             "# position: not given             # default\n",
                             "port = \"/dev/ttyS1\"               # default\n"})
        EXPECT_NE(shown.find(line), std::string::npos) << line << "\n" << shown;
    // Only the axes and sections the file gave are printed: there is no Y, and X has no servo
    // section.
    EXPECT_EQ(shown.find("[axis.y]"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("[axis.x.servo]"), std::string::npos) << shown;

    // What it prints is a machine file that gives the same settings.
    MotionOptions again;
    // The printed text is parsed as a machine file, so every line it prints must be valid file
    // syntax.
    ASSERT_TRUE(Apply(shown, {}, again, reason)) << reason << "\n" << shown;
    EXPECT_EQ(again.rate, 120);
    EXPECT_EQ(again.accel, 250);
    EXPECT_EQ(again.start, "1,2.5,-3");
    // X alone at address 1; Y and Z stay 0.
    EXPECT_EQ(again.axes, "1,0,0");
    // 100 counts per mm with direction -1 reads back as -100.
    EXPECT_EQ(again.scale, "-100,0,0");
    // The port printed as a default comes back as a value set by the file.
    EXPECT_EQ(again.setup.port, "/dev/ttyS1");
    EXPECT_EQ(again.setup.axes[0].travel, (std::array<double, 2>{0, 300}));
    ASSERT_TRUE(again.setup.axes[0].homing);
    EXPECT_EQ(again.setup.axes[0].homing->input, "index");
}

// The example file has three axes at addresses 1, 2 and 3, each with gains, travel and homing, and
// a homing order.
TEST(MachineFile, TheExampleFileReadsAndRuns) {
    MachineFile file;
    std::string reason;
    ASSERT_TRUE(ReadMachineFile(VEXO_EXAMPLE_MACHINE, file, reason)) << reason;
    MotionOptions o;
    o.file = "part.nc";
    ASSERT_TRUE(ApplyMachineFile(file, [](const char*) { return false; }, o, reason)) << reason;
    MotionConfig c;
    ASSERT_TRUE(MakeMotionConfig(o, c, reason)) << reason;
    for (size_t i = 0; i < 3; ++i) {
        // Axis i is at module address i + 1.
        EXPECT_EQ(c.run.axes[i], i + 1);
        EXPECT_TRUE(c.bringUp.gains[i]);
        EXPECT_TRUE(o.setup.axes[i].travel);
        EXPECT_TRUE(o.setup.axes[i].homing);
    }
    EXPECT_EQ(o.setup.homingOrder, "ZXY");
}

// Files cut short and bytes overwritten: each is read or refused with a reason naming the
// file, never more (the sanitizer build watches the reads).
TEST(MachineFile, GarbledFilesAreReadOrRefusedCleanly) {
    const std::string example = vexo::test::ReadFile(VEXO_EXAMPLE_MACHINE);
    ASSERT_FALSE(example.empty());
    // A fixed seed gives the same 3000 texts on every run, so a failure can be repeated.
    std::mt19937 random(7);
    // The bytes are the file syntax's own characters plus NUL, DEL and a UTF-8 lead byte, so each
    // overwrite is likely to reach a parser branch.
    const char bytes[] = {'\0', '\n', '"', '\'', '[', ']', '=', '#', ',', '.', '-', 'e', 'x',
                          '\\', '\x7F', '\xC3', ' ', '0', '9'};
    size_t refused = 0;
    for (int k = 0; k < 3000; ++k) {
        // The prefix length runs from 0 to the whole file, so texts are cut short anywhere, even
        // mid-token.
        std::string text = example.substr(0, random() % (example.size() + 1));
        // Up to three bytes are overwritten; an empty prefix is left as it is.
        for (int n = 0; n < 3 && !text.empty(); ++n)
            text[random() % text.size()] = bytes[random() % sizeof bytes];
        MachineFile file;
        std::string reason;
        if (ParseMachineFile("m.toml", text, file, reason)) {
            MotionOptions o;
            // A parsed text may still be refused when applied, but then its reason must start with
            // the file name and a colon.
            EXPECT_TRUE(ApplyMachineFile(file, [](const char*) { return false; }, o, reason) ||
                        reason.rfind("m.toml:", 0) == 0)
                << reason;
            continue;
        }
        ++refused;
        // A parse refusal must start with the file name; only the name is required here, since
        // some refusals may name no line.
        EXPECT_EQ(reason.rfind("m.toml", 0), 0u) << reason;
    }
    // More than 100 of the 3000 texts must be refused, so the garbling reaches the refusals and
    // not only the texts that still parse.
    EXPECT_GT(refused, 100u);
}

}  // namespace
}  // namespace vexo::tool
