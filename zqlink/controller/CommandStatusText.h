#pragma once
// The command text of a controller command error, chosen by the opcode and the
// controller's 16-bit status; the system's own refusals (0xF001-0xF040) carry
// opcode 0, except the rebuild refusal 0xF010, which has its text with any
// opcode. "%d" takes the status in decimal, "%s" the detail text. A pair
// without a text gives the empty text.
#include <cstdint>
#include <string>

std::string ControllerCommandText(std::uint32_t opcode, std::uint16_t status, const std::string& detail = {});
