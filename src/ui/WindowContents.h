#pragma once

namespace harbolink::ui {

// When a window builds its contents (its form and what hangs on it). A window built WhenNeeded
// builds them in buildContents(), which its operations and showing it call first: the
// application creates its windows at start-up but shows most of them much later.
enum class WindowContents { AtConstruction, WhenNeeded };

} // namespace harbolink::ui
