#pragma once

// The one-file release carries its CJK font in fonts/ beside the executable,
// for desktops that have none. Its first family then stands in for the font
// the forms ask for, so the window looks the same on every desktop. A build
// without that folder draws with the system's fonts.
void loadBundledFonts();
