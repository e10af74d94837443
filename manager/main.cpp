// v7manager: finds the attached V7 boards and manages the content of their slots.
#include "MainLoop.h"
#include "src/manager.h"

int main(int argc, char** argv) {
  return main_loop<App>(argc, argv, app_create, app_destroy);
}
