#pragma once
// The web UI's status bridge from the page's JSON text to the answer's JSON text.
//
// The page's record is read straight into the flattened inputs and the answer is written straight
// to text; both give exactly what parsing into StatusInputsDto and writing
// `compute_status_dto(...).to_json()` compactly would. Anything the fast reader does not take as
// plainly valid goes through that generic path, so refusals keep the reader's texts.
//
//   auto answer = status_bridge::compute_status_text(page_json);
//   if (!answer) return reject(answer.error());
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace tessary::status_bridge {

// `room_after`: readable bytes after the text in its buffer; with json::kReadAhead of them the
// text is parsed where it lies instead of copied first. `spare`: a string whose memory the answer
// takes once the inputs are read (it may be the one `page_json` lies in): memory the process
// already uses, where a fresh block of the answer's size would be faulted in page by page.
std::expected<std::string, std::string> compute_status_text(std::string_view page_json, std::size_t room_after = 0,
                                                            std::string* spare = nullptr);

}  // namespace tessary::status_bridge
