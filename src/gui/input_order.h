// Frames of the GUI that see each key with the modifiers it was pressed with, and each drag
// with its end.
#pragma once

namespace movarin::gui {

// Begins a frame of the current GUI context (ImGui::NewFrame), taking queued input only up
// to the first change of a modifier that follows a key press, or up to a mouse button's
// release that follows a move of the pointer; the rest waits for the next frame.
//
// The GUI reads a frame's input as one state: a Ctrl+A whose Ctrl is let go before the
// next frame would read as a plain A, and an A typed just before Ctrl as a Ctrl+A. Typists
// and input tools release the modifier first, within milliseconds, so on a busy machine
// both fall into one frame. Likewise a drag whose last move and release fall into one frame
// would end where it started: no frame saw the button held at the end.
void new_frame_in_input_order();

}  // namespace movarin::gui
