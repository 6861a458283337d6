/*
 * Hands the command line to the converter and returns its exit code.
 */
#include "platform/ply2zvmesh/ply2zvmesh_convert.h"

int main(int argc, char** argv) { return ply2zvmesh::run(argc, argv); }
