#include "shell/gtk/run_application.hpp"

// Hands control to the shell's entry point and returns its exit status.
int main() {
  return tolvasse::main_entry();
}
