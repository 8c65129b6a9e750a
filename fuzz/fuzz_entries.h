// The inputs the fuzz targets feed the environment store, shared by the
// libFuzzer programs and the regression test that replays their corpus.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fwenv_fuzz {

// The bytes as a configuration file.
void run_config_input(const std::uint8_t* data, std::size_t size);

// The bytes as flash contents and one operation on them:
//   byte 0: bits 0-1 the operation (get, print, set, batch of changes),
//           bits 2-3 the devices (one NOR, two NOR, two NAND, one NAND),
//           bit 4 give every copy a valid CRC, bit 5 a batch's entries
//           ended by NUL bytes instead of lines;
//   byte 1: length L of the argument text that follows, words split at
//           '\n' (a batch is the text as fw_setenv reads a batch file);
//   the rest: the images, split evenly between the copies.
// A successful change must load again with a valid CRC; a batch must
// change the loaded area as its changes applied one by one do.
void run_variables_input(const std::uint8_t* data, std::size_t size);

} // namespace fwenv_fuzz
