// The desktop program's SQLite store: the connection, its schema and every row operation.
#pragma once

#include "store/blob_rows.hpp"
#include "store/connection.hpp"
#include "store/rows.hpp"
#include "store/schema.hpp"
