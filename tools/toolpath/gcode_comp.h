// Cutter radius compensation in the XY plane (G41 left of the path, G42 right): the
// programmed moves, lines and arcs, handed on offset by the tool's radius. Each move is held
// until the next one shows how its end meets the next start: an outside corner goes round
// an arc about the programmed corner, an inside corner ends both moves where their offset
// paths cross. The first move after G41/G42 (the entry) is a straight line to the offset
// start of the move after it; the move after G40 (the exit) starts where the last offset
// move ended. Moves along Z alone, actions and messages pass through in their place.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "toolpath/gcode.h"

namespace vexo::tool {

class CutterComp {
public:
    // A move or an action, in program order, held while compensation waits for the next
    // move.
    struct Item {
        bool move = true;
        Move m;
        ProgramItem other;  // an action or a message
    };

    bool Active() const { return active_; }
    int Side() const { return side_; }
    // True while a move waits for the next one: what comes now must wait behind it.
    bool Holding() const { return pending_.has_value(); }
    // Starts compensation: side +1 left (G41), -1 right (G42); `at` is where the tool
    // stands (not offset).
    void Start(int side, double radius, const Point3& at);
    // A programmed move; the items that are ready (offset) are added to `out`. False with
    // the reason when the path would gouge or cannot be offset.
    bool Add(const Move& m, std::vector<Item>& out, std::string& why);
    // An action or a message: held behind a waiting move, or handed on at once.
    void Hold(ProgramItem item, std::vector<Item>& out);
    // Compensation ends (G40, the program's end): the waiting move ends offset square to
    // its end. `out` gets what was held; Exit() is where the tool then stands.
    bool Finish(std::vector<Item>& out, std::string& why);
    const Point3& Exit() const { return last_; }

private:
    bool Corner(const Move& next, std::vector<Item>& out, Point3& nextStart, std::string& why);
    void Release(std::vector<Item>& out);

    bool active_ = false;
    int side_ = 1;
    double radius_ = 0.0;
    Point3 last_;                 // where the last move handed on ends
    std::optional<Move> pending_; // as programmed; its offset end not yet known
    Point3 pendingStart_;         // where its offset version starts
    bool entry_ = false;          // the pending move is the entry move
    std::vector<Item> after_;     // Z moves, actions and messages behind the pending move
};

}  // namespace vexo::tool
