// What the schema tree shows below an expanded table: its columns and its indexes, as the
// server's catalog describes them.
#pragma once

#include <string>
#include <vector>

namespace corvane {

struct TableColumn
{
    std::string name;
    std::string type; // as the server writes the declared type: "character varying(20)", "int(11)"
};

struct TableIndex
{
    std::string name;
    // The index as the engine's own client describes it: PostgreSQL as psql's \d does
    // ("PRIMARY KEY, btree (id)"), MySQL from SHOW INDEX ("UNIQUE, BTREE (a, b)"), MongoDB its
    // key document.
    std::string definition;
};

struct TableDetail
{
    std::vector<TableColumn> columns; // in the table's column order
    std::vector<TableIndex> indexes;  // the primary key first, then by name
};

} // namespace corvane
