#include "cli/app.hpp"

int main(int argc, char** argv) { return zelmor::cli::run(argc, argv); }
