// The common steps around every format's work: the decode frame, the encode frame with the
// check that the packed block decodes back, the placement step, insert and the scan.
#pragma once

#include "interpreter.h"
#include "keywords.h"
#include "workspace.h"

namespace romcodec {

void run_decode(run_state& st, const keyword_entry& entry, const command& cmd);
void run_encode(run_state& st, const keyword_entry& entry, const command& cmd);
// The encode frame with a given format in place of the keyword's own (tests give it a
// deliberately wrong encoder to show that such a block is placed nowhere).
void run_encode_with(run_state& st, const keyword_entry& entry, const format_descriptor& format,
                     const command& cmd);
void run_insert(run_state& st, const keyword_entry& entry, const command& cmd);
// The encode frame of a one-block --pack: the input file packed by `packer` (one of the
// encode keyword's format's packers), decoded again, and written whole to its own output
// file; prints the packed size.
void run_pack(run_state& st, const keyword_entry& entry, encode_function packer,
              const char* input_name, const char* output_name);
void run_scan(run_state& st);

// Runs each command the interpreter reads against the run's ROM and buffers.
class command_runner : public command_handler {
 public:
  explicit command_runner(run_state& st) : st_(st) {}
  void run(const command& cmd) override;

 private:
  run_state& st_;
};

}  // namespace romcodec
