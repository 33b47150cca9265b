// Parameters and expressions in G-code: numbered parameters #1 to #5000, named ones local to
// a subroutine (#<name>) or global (#<_name>), the machine's state read through parameters
// (#5220 and up, #<_x> and the like), and the bracketed expressions that give a word its
// value, e.g. `G1 Z[#<depth> * -2] F[#<feed>]`.
//
// The reader asks for values here and hands back assignments once a line is done, so that
// every expression on a line sees the parameters as they were when the line began.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "toolpath/geom.h"
#include "toolpath/tool_table.h"
#include "toolpath/work_coords.h"

namespace vexo::tool {

// A refusal of an expression or parameter: the key that makes causes distinct, and the
// reason, naming the parameter or the operation.
struct ExprError {
    std::string key;
    std::string message;
};

// What the machine's state parameters read: the reader's own state at the line.
struct MachineView {
    Point3 position;           // millimetres, the file's coordinates (work coordinates)
    double mmPerUnit = 1.0;    // 25.4 in G20
    bool absolute = true;
    int tool = 0;              // in the spindle; 0 none
    int selectedTool = -1;     // selected by T; -1 none
    const ToolTable* tools = nullptr;  // the tool table; none: the tool's values read 0
    int plane = 17;
    double feed = 0.0;         // millimetres per minute
    double rpm = 0.0;
    int motion = -1;           // G-code of the motion mode in force (0 to 3, 73, 81...), -1 none
    int line = 0;              // the line being read
    bool spindleOn = false, spindleCw = false, mist = false, flood = false;
    bool retractToR = false;   // G99
    bool absoluteArcCentre = false;  // G90.1
    int ccomp = 400;           // G40, G41, G42 (times 10)
    // Work systems, G92 and the stored positions (#5161 to #5390); none: all read 0, G54.
    const WorkCoords* coords = nullptr;
};

// One parameter named by a line: numbered (index from 1) or by name (lower case, no blanks).
struct ParamRef {
    int index = 0;
    std::string name;  // empty for numbered parameters
};

class ParameterStore {
public:
    ParameterStore();

    MachineView machine;

    // The value of a parameter, or a refusal naming it.
    bool Read(const ParamRef& ref, double& value, ExprError& error) const;
    // Whether a named parameter holds a value (EXISTS).
    bool Exists(const std::string& name) const;
    // Sets a parameter; parameters of the machine's state are read-only.
    bool Write(const ParamRef& ref, double value, ExprError& error);

    // A subroutine call: saves #1 to #30 and the caller's local names, sets #1.. to the
    // arguments and #(n+1) to #30 to 0. Return restores them.
    void EnterCall(const std::vector<double>& arguments);
    void ReturnFromCall();
    size_t CallDepth() const { return frames_.size() - 1; }

    static constexpr int kLocalCount = 30;    // #1 to #30: a subroutine's arguments
    static constexpr int kLastUser = 5000;    // #31 to #5000: free for the file
    static constexpr int kLastNumbered = 5602;

private:
    struct Frame {
        std::array<double, kLocalCount> savedLocals{};
        std::unordered_map<std::string, double> names;
    };
    bool ReadMachine(int index, double& value) const;
    bool ReadCoords(int index, double& value) const;
    bool ReadMachineName(const std::string& name, double& value) const;

    std::vector<double> numbered_;  // index 0 unused
    std::unordered_map<std::string, double> globals_;
    std::vector<Frame> frames_;     // frames_[0]: the main program
};

// Reads one value starting at text[pos]: a number, a parameter (#1, #<name>, #[expr], ##1),
// a bracketed expression, a function (ABS[..], ATAN[..]/[..], EXISTS[#<name>]), each with an
// optional sign. Blanks inside are skipped. On success pos is just past the value.
bool ReadRealValue(std::string_view text, size_t& pos, const ParameterStore& params,
                   double& value, ExprError& error);

// Reads the parameter named after a '#' at text[pos]: #12, #<name>, #[expr], ##2.
bool ReadParamRef(std::string_view text, size_t& pos, const ParameterStore& params,
                  ParamRef& ref, ExprError& error);

// "#12" or "#<name>", for messages.
std::string ParamName(const ParamRef& ref);

// Replaces #n and #<name> in the text of a (DEBUG, ...) comment by their values; a
// parameter without a value shows as ######.
std::string SubstituteParameters(std::string_view text, const ParameterStore& params);

}  // namespace vexo::tool
