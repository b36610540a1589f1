// Process entry of the window program.
#include "app/startup.h"

int main(int argc, char** argv) { return orva::app::Run(argc, argv); }
