// How the web view draws where the machine has no GPU.
#pragma once

namespace webshell {

// No render node: OpenGL here is a software rasteriser. Looked at once.
bool without_gpu();

}  // namespace webshell
