// The quarn command: runs an ice model from a model description.
#include "cli.h"

int main(int argc, char** argv) { return quarn::command::quarnmain(argc, argv); }
