// scan_sprite: finds every call of the nametable routine, C0:0D49, with the address of its
// packed data pushed just before, and prints a ready-made decode_nametable line for it.
#include <cstring>

#include "frames.h"

namespace romcodec {
namespace {

// PEA bank, PEA address, PEA ??, JSL C0:0D49.
constexpr std::size_t pattern_length = 13;
constexpr byte pea_opcode = 0xF4;
constexpr byte jsl_call[] = {0x22, 0x49, 0x0D, 0xC0};
// Banks from C0 on map to ROM offsets from 0.
constexpr std::int32_t first_rom_bank = 0xC0;

bool matches_at(const byte* p) {
  return p[0] == pea_opcode && p[3] == pea_opcode && p[6] == pea_opcode &&
         std::memcmp(p + 9, jsl_call, sizeof jsl_call) == 0;
}

std::uint32_t rom_offset_of(const byte* p) {
  const std::int32_t bank = p[1];
  const std::int32_t address = p[5] * 0x100 + p[4];
  return static_cast<std::uint32_t>((bank - first_rom_bank) * 0x10000 + address);
}

}  // namespace

void run_scan(run_state& st) {
  byte* image = st.ws.rom_image;
  std::size_t length = 0;
  const int error = st.rom.read(0, image, rom_image_size, length);
  if (error != 0) {
    report_error(st.rep, "scan_sprite", nullptr, "cannot read the ROM file: %s", error_text(error));
    return;
  }
  for (std::size_t i = 0; i + pattern_length <= length; ++i) {
    if (!matches_at(image + i)) continue;
    const unsigned offset = rom_offset_of(image + i);
    report_line(st.rep, "decode_nametable %x nt_%x\n", offset, offset);
  }
}

}  // namespace romcodec
