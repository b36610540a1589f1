/*
 * Turns the run results and event payloads into JSON objects for the page, moving no state and
 * checking nothing.
 */
#include "cli/cli_records.h"

namespace orva::cli {

Json ToJson(const CliLogPayload& r) { return Json{{"id", r.id}, {"line", r.line}}; }

Json ToJson(const CliDonePayload& r) { return Json{{"id", r.id}, {"code", r.code}}; }

Json ToJson(const TerminalRunResult& r) {
  return Json{{"code", r.code}, {"stdout", r.stdout_text}, {"stderr", r.stderr_text}};
}

Json ToJson(const CliRunResult& r) {
  // Without arguments "args" is written as an explicit empty array, so the key is present.
  return Json{{"code", r.code},
              {"stdout", r.stdout_text},
              {"stderr", r.stderr_text},
              {"exe", r.exe},
              {"args", r.args.empty() ? Json::array() : Json(r.args)}};
}

}  // namespace orva::cli
