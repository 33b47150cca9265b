// Getting at the module network from the command line: checking the port, bringing up a
// network that an earlier scan addressed, and letting go of it again.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// CLI11 itself is included only by the sources that declare options: it is slow to compile.
namespace CLI {
class Validator;
}  // namespace CLI

namespace vexo::tool {

// Prints "vexo: <message>" on standard error and returns code.
int Fail(int code, const std::string& message);

// Accepts the rates a network can run at: 9600, 19200, 57600, 115200.
CLI::Validator NetworkRateValidator();

// True when the port opens (it is closed again at once); false with a one-line reason.
bool CheckPort(const std::string& port, std::string& reason);

// Finds the modules an earlier scan addressed (VexoRestoreNetwork) and asks each for an
// empty lasting item set, so that its replies have the layout the library expects even if an
// earlier program chose other items. Returns the number of modules, 0 when none answered.
int RestoreNetwork(const std::string& port, int32_t baud);

// Closes the port without resetting the modules: they keep their addresses and rate for
// the next command.
void ReleasePort();

}  // namespace vexo::tool

namespace vexo::tool {

// Reads "1,2,3" or "100" into numbers: 1 to maxCount of them, each finite. False with a
// reason otherwise.
bool ParseNumberList(const std::string& text, size_t maxCount, std::vector<double>& out,
                     std::string& reason);

// The whole content of a file, or of standard input for "-"; false with a reason.
bool ReadWholeFile(const std::string& path, std::string& text, std::string& reason);

}  // namespace vexo::tool
