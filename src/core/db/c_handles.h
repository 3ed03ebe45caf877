// Owning wrappers for the database client libraries' C handles. Thread-neutral; a handle is
// used by one thread at a time.
#pragma once

#include <libpq-fe.h>
#include <mongoc/mongoc.h>
#include <mysql.h>

#include <memory>

namespace corvane {

template <auto Free> struct CHandleDeleter
{
    template <typename T> void operator()(T *handle) const { Free(handle); }
};

using PgConn = std::unique_ptr<PGconn, CHandleDeleter<PQfinish>>;
using PgCancel = std::unique_ptr<PGcancel, CHandleDeleter<PQfreeCancel>>;
using PgResult = std::unique_ptr<PGresult, CHandleDeleter<PQclear>>;
using MysqlConn = std::unique_ptr<MYSQL, CHandleDeleter<mysql_close>>;
using MysqlResult = std::unique_ptr<MYSQL_RES, CHandleDeleter<mysql_free_result>>;
using MysqlStmt = std::unique_ptr<MYSQL_STMT, CHandleDeleter<mysql_stmt_close>>;
using MongoUri = std::unique_ptr<mongoc_uri_t, CHandleDeleter<mongoc_uri_destroy>>;
using MongoClientHandle = std::unique_ptr<mongoc_client_t, CHandleDeleter<mongoc_client_destroy>>;
using MongoDatabase = std::unique_ptr<mongoc_database_t, CHandleDeleter<mongoc_database_destroy>>;
using MongoCollection
    = std::unique_ptr<mongoc_collection_t, CHandleDeleter<mongoc_collection_destroy>>;
using MongoCursor = std::unique_ptr<mongoc_cursor_t, CHandleDeleter<mongoc_cursor_destroy>>;
// bson_t carries an alignment attribute that a template argument drops; harmless here, since
// the unique_ptr only holds a pointer to a bson_t that libbson allocated itself.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wignored-attributes"
using BsonDocument = std::unique_ptr<bson_t, CHandleDeleter<bson_destroy>>;
#pragma GCC diagnostic pop

} // namespace corvane
