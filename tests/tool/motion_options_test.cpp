// The motion options' table: the parser and MakeMotionConfig take every number within the
// same bounds and refuse it just outside them, and the help shows bounds and defaults.
#include <gtest/gtest.h>

#include <CLI/CLI.hpp>

#include <cmath>
#include <string>
#include <variant>

#include "cli/motion_options.h"
#include "toolpath/fixed_text.h"

namespace vexo::tool {
namespace {

// Options every run needs, and a PWM spindle where --spindle-max is the one tested.
MotionOptions Base(const MotionOptionSpec& entry) {
    MotionOptions o;
    o.file = "part.nc";
    o.scale = "100";
    // These two settings match the extra options ParserTakes puts on its command line, so the
    // parser and MakeMotionConfig judge each value under the same setup.
    if (std::string(entry.name) == "--spindle-max") o.spindlePwm = "5:1";
    if (std::string(entry.name) == "--plunge-feed") o.fromLine = 1;
    return o;
}

// Writes v through whichever member pointer the entry holds, truncating toward zero for an int32_t
// field (2.9 becomes 2); an entry whose field is neither kind is left unchanged.
void Set(MotionOptions& o, const MotionOptionSpec& entry, double v) {
    if (const auto* i = std::get_if<int32_t MotionOptions::*>(&entry.field))
        o.**i = static_cast<int32_t>(v);
    else if (const auto* d = std::get_if<double MotionOptions::*>(&entry.field))
        o.**d = v;
}

// Whether the parser takes the option at v, as text on the command line.
bool ParserTakes(const MotionOptionSpec& entry, double v) {
    CLI::App app;
    MotionOptions o;
    AddMotionOptions(app, o);
    const std::string pwm = std::string(entry.name) == "--spindle-max"   ? " --spindle-pwm 5:1"
                            : std::string(entry.name) == "--plunge-feed" ? " --from-line 1"
                                                                         : "";
    try {
        // Whole values are written with no decimals and others with nine, so an integer option
        // always gets integer text: 60 becomes "60".
        const std::string text = FormatFixed(v, v == std::floor(v) ? 0 : 9);
        // The false tells CLI11 that the string holds no program name, so "part.nc" is read as the
        // positional file.
        app.parse("part.nc --scale 100" + pwm + " " + entry.name + " " + text, false);
    } catch (const CLI::ParseError&) {
        return false;
    }
    return true;
}

// Whether MakeMotionConfig takes v; when it refuses, the reason must name the option.
bool ConfigTakes(const MotionOptionSpec& entry, double v) {
    MotionOptions o = Base(entry);
    Set(o, entry, v);
    MotionConfig c;
    std::string reason;
    if (MakeMotionConfig(o, c, reason)) return true;
    // rfind with position 0 matches only at the start, so the reason must begin with the option's
    // name and a colon, such as "--scale: ".
    EXPECT_EQ(reason.rfind(std::string(entry.name) + ": ", 0), 0u) << reason;
    return false;
}

TEST(MotionOptions, ParserAndConfigShareEveryNumbersBounds) {
    int numbers = 0;
    for (const MotionOptionSpec& entry : MotionOptionTable()) {
        const bool isNumber = std::holds_alternative<int32_t MotionOptions::*>(entry.field) ||
                              std::holds_alternative<double MotionOptions::*>(entry.field);
        if (!isNumber) continue;
        ++numbers;
        SCOPED_TRACE(entry.name);
        if (!entry.only.empty()) {
            for (int v : entry.only) {
                EXPECT_TRUE(ParserTakes(entry, v)) << v;
                EXPECT_TRUE(ConfigTakes(entry, v)) << v;
            }
            // One above the first allowed value stands for a value just outside the list; with 30,
            // 60 and 120 it tries 31.
            EXPECT_FALSE(ParserTakes(entry, entry.only.front() + 1));
            EXPECT_FALSE(ConfigTakes(entry, entry.only.front() + 1));
            continue;
        }
        const bool whole = std::holds_alternative<int32_t MotionOptions::*>(entry.field);
        // Integers are probed one step outside each bound, doubles at half the low bound and twice
        // the high one: bounds 0.001 and 1000000 give 0.0005 and 2000000.
        const double below = whole ? entry.lo - 1 : entry.lo / 2;
        const double above = whole ? entry.hi + 1 : entry.hi * 2;
        for (double v : {entry.lo, entry.hi}) {
            EXPECT_TRUE(ParserTakes(entry, v)) << v;
            EXPECT_TRUE(ConfigTakes(entry, v)) << v;
        }
        for (double v : {below, above}) {
            // An integer option whose low bound is 1 gives 0 below it, and when the entry has an
            // unset marker, 0 means the option was left unset, so it is accepted rather than
            // refused.
            if (v == 0.0 && entry.unset != nullptr) continue;  // 0: the option left unset
            EXPECT_FALSE(ParserTakes(entry, v)) << v;
            EXPECT_FALSE(ConfigTakes(entry, v)) << v;
        }
    }
    // Guards against the loop passing trivially, for example when no table entry is recognised as
    // a number.
    EXPECT_GE(numbers, 10);
}

TEST(MotionOptions, HelpShowsBoundsAndDefaults) {
    CLI::App app;
    MotionOptions o;
    AddMotionOptions(app, o);
    const std::string help = app.help();
    for (const char* line : {"Path points per second: 30, 60 or 120 (default 60)",
                             "Most path points kept ahead in each servo (fewer while the stream's "
                             "calls come promptly, so that a hold brakes at once), 1 to 87 "
                             "(default 32)",
                             "Group address the axes run under, 0x80 to 0xFE (default 0x81)",
                             "Largest acceleration of the path, along and across it together, "
                             "0.001 to 1000000 mm/s^2 (default 200)",
                             "(default servo:75,servo:75,servo:75)"})
        EXPECT_NE(help.find(line), std::string::npos) << line << "\n" << help;
}

}  // namespace
}  // namespace vexo::tool
