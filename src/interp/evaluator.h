// The tree-walking interpreter's entry points: evaluate a parsed program (or one node) in an
// environment, and tell whether a result is an error and how it prints.
#pragma once

#include "interp/environment.h"
#include "interp/objects.h"
#include "syntax/ast.h"

namespace morvith::interp {

class BodySource;

// Evaluates a whole program in `env`: the main-function check, the statements, the init
// functions, `main` when env is the entry script, and the unused-import warnings. The program
// must stay alive as long as functions it made may run (see Keep in ir.h). The result may be an
// error object (IsError), kMissing for no value, or an ordinary value. `bodies` reads the
// function bodies the parser dropped (see body_source.h).
Value EvalProgram(const syntax::Program& program, Environment* env,
                  BodySource* bodies = nullptr);
// Evaluates one statement or expression in `env`.
Value EvalNode(const syntax::Node* node, Environment* env);

}  // namespace morvith::interp
