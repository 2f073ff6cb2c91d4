// The owner of the client's state: every piece the client holds while it runs is defined in one
// file, next to its siblings, and built anew in one place. The pieces' types and the functions
// that change them belong to their modules; this header only starts them.
#pragma once

namespace zv {

// Builds every piece of state as the client starts: the link with its stamps at Now and no
// socket, empty receive and record buffers, the quote board's symbols and zero tables, a zero
// account, no session, the news buffer's code and an open market. No window is touched, so it
// runs before the windows are built at start-up, and before each test.
void StartClientState();

}  // namespace zv
