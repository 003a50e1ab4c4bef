// Whether the window system can be reached, asked before the first window is made: the library's Qt backend
// aborts the process when it finds none.
#pragma once

bool displayAvailable();
