// Process entry: the first argument chooses the role.
#include "role.h"

int main(int argc, char** argv) {
  (void)vornik::choose_role(argc, argv);
  return 0;
}
