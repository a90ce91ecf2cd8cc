#pragma once

// Registers the embedded payload, ":/res/resource/tarvik_resource.7z" and
// ":/res/json/fileMd5.json". Resources of a static library stay unknown to
// Qt until this runs; call it at the start of main.
void initPayloadResource();
