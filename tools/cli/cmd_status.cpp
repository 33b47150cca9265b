// vexo status: finds the network an earlier scan addressed and prints every status item of
// one module by name.
#include <cstdio>
#include <memory>
#include <string>

#include <CLI/CLI.hpp>

#include "cli/commands.h"
#include "cli/connection.h"
#include "cli/module_info.h"
#include "vexolib.h"

namespace vexo::tool {

namespace {

struct StatusOptions {
    std::string port;
    int32_t baud = 19200;
    int addr = 0;
};

int RunStatus(const StatusOptions& o) {
    std::string reason;
    if (!CheckPort(o.port, reason)) return Fail(kExitUsage, reason);

    const int found = RestoreNetwork(o.port, o.baud);
    const auto addr = static_cast<uint8_t>(o.addr);
    int code = kExitOk;
    if (found <= 0) {
        code = Fail(kExitFailed, "no module answered on " + o.port + " at " +
                                     std::to_string(o.baud) + " baud (run 'vexo scan' first)");
    } else if (o.addr > found) {
        code = Fail(kExitFailed, "no module at address " + std::to_string(o.addr) +
                                     ": the network has " + std::to_string(found) + " module" +
                                     (found == 1 ? "" : "s"));
    } else {
        const uint8_t type = VexoGetModType(addr), version = VexoGetModVer(addr);
        if (type != ModTypeServo && type != ModTypeServo90 && type != ModTypeStep &&
            type != ModTypeIo) {
            code = Fail(kExitFailed, "module " + std::to_string(o.addr) + " is of type " +
                                         std::to_string(type) + ", which this tool cannot read");
        } else if (VexoReadStatus(addr, AllStatusItems(type, version)) == 0) {
            code = Fail(kExitFailed, "module " + std::to_string(o.addr) +
                                         " did not answer the status read");
        } else {
            std::printf("Module %d on %s: %s, version %u\n", o.addr, o.port.c_str(),
                        ModuleTypeName(type).c_str(), version);
            std::fputs(FormatStatus(DescribeStatus(addr)).c_str(), stdout);
            std::fflush(stdout);
        }
    }
    ReleasePort();
    return code;
}

}  // namespace

void AddStatusCommand(CLI::App& app, Subcommand& action) {
    auto o = std::make_shared<StatusOptions>();
    CLI::App* cmd = app.add_subcommand(
        "status", "Print every status item of one module of a network that 'vexo scan' started");
    cmd->add_option("ADDR", o->addr, "Address of the module, 1 to 32")
        ->required()
        ->check(CLI::Range(1, 32));
    cmd->add_option("--port", o->port, "Serial device of the network")->required();
    cmd->add_option("--baud", o->baud, "Rate the network runs at (default 19200)")
        ->check(NetworkRateValidator());
    cmd->callback([o, &action] { action = [o] { return RunStatus(*o); }; });
}

}  // namespace vexo::tool
