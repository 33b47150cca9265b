// Puts the library's network state on a test line without a start-up: the port opened on
// the line and chosen table entries filled, each with the record of its module type.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pty_line.h"

namespace vexo::test {

// Opens the line into the network state at the given rate; false when it cannot be opened.
bool AttachLine(const std::string& path, int32_t baud = 19200);

// Fills table entry addr as start-up would after identifying a module of that type and
// version (record created through the type table, no items, no group).
void PlaceModule(uint8_t addr, uint8_t type, uint8_t version);

// Puts bytes on the line and waits until the library's port holds them all, unread; false
// when they did not all arrive within a second.
bool InjectPending(PtyLine& line, const Bytes& bytes);

// The packets the library wrote up to the closing packet `marker` (which the test sent last,
// to address 0 so that nothing is read after it): waits for it, returns what came before and
// clears the line's record. Empty, with a test failure, when the marker never arrives.
std::vector<Bytes> PacketsBefore(PtyLine& line, const Bytes& marker);

// Closes the port and empties the table, so that the next test starts clean.
void DetachLine();

}  // namespace vexo::test
