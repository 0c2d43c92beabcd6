// The db module's builtins, by the file that holds them; db.cc puts them into the table.
#pragma once

#include "stdlib/library.h"

namespace morvith::stdlib::modules::db {

// query.cc: connections, statements and results.
Value Open(Args args);
Value Close(Args args);
Value Ping(Args args);
Value SetMaxOpenConns(Args args);
Value SetMaxIdleConns(Args args);
Value SetConnMaxLifetime(Args args);
Value Query(Args args);
Value QueryRow(Args args);
Value Exec(Args args);
Value LastInsertId(Args args);
Value RowsAffected(Args args);
// Query, QueryRow and TxQuery (`firstOnly` for QueryRow), Exec and TxExec: one road on a pool or,
// with `inTx`, inside a transaction; `fn` names the builtin in messages.
Value RunQuery(Args args, std::string_view fn, bool firstOnly, bool inTx);
Value RunExec(Args args, std::string_view fn, bool inTx);

// transaction.cc
Value Begin(Args args);
Value Commit(Args args);
Value Rollback(Args args);
Value Transaction(Args args);
Value TxQuery(Args args);
Value TxExec(Args args);

// orm.cc: record operations built from maps.
Value Create(Args args);
Value Find(Args args);
Value FindOne(Args args);
Value Update(Args args);
Value Delete(Args args);
Value Count(Args args);
Value Where(Args args);

// migration.cc
Value MigrateUp(Args args);
Value MigrateDown(Args args);
Value GetMigrationVersion(Args args);
Value GetMigrationHistory(Args args);
Value MigrateToVersion(Args args);

}  // namespace morvith::stdlib::modules::db
