// Seeds of mbtiles_fuzz: scripts for the databases real tools write and the damage an
// import must survive.
#include "seeds.h"

static const char TABLES[] = "CREATE TABLE metadata (name TEXT, value TEXT);"
                             "INSERT INTO metadata VALUES ('name', 'seed'), ('format', 'png');";

static Seeds mbtilesseeds()
{
    std::string png = "x'89504E470D0A1A0A0000000D49484452000001000000010008020000000000000000'";
    return {
        std::string(TABLES) +
            "CREATE TABLE tiles (zoom_level INTEGER, tile_column INTEGER, tile_row INTEGER, tile_data BLOB);"
            "CREATE UNIQUE INDEX t ON tiles (zoom_level, tile_column, tile_row);"
            "INSERT INTO tiles VALUES (0, 0, 0, " + png + "), (1, 0, 0, " + png + "), (1, 1, 1, x'00');",
        // No index: duplicates, NULLs, text and real numbers, places off the map.
        std::string(TABLES) +
            "CREATE TABLE tiles (zoom_level, tile_column, tile_row, tile_data);"
            "INSERT INTO tiles VALUES (2, 1, 1, " + png + "), (2, 1, 1, x'01'), (2, 1, 1, NULL),"
            "(NULL, 0, 0, x'02'), ('2', 0, 0, x'03'), (2.0, 1, 0, x'04'), (2, -1, 0, x'05'), (31, 0, 0, x'06'),"
            "(2, 3, 3, 'text'), (2, 3, 2, zeroblob(0));",
        // A view over two tables, as some servers keep their tiles.
        std::string(TABLES) +
            "CREATE TABLE map (zoom_level, tile_column, tile_row, tile_id);"
            "CREATE TABLE images (tile_id, tile_data);"
            "INSERT INTO map VALUES (3, 1, 2, 'a'), (3, 1, 3, 'a'), (3, 2, 2, 'b');"
            "INSERT INTO images VALUES ('a', " + png + "), ('b', x'FFD8FF');"
            "CREATE VIEW tiles AS SELECT zoom_level, tile_column, tile_row, tile_data FROM map "
            "JOIN images USING (tile_id);",
        // Views that never end, and one of a value larger than any tile.
        "CREATE VIEW tiles AS WITH RECURSIVE c(n) AS (SELECT 0 UNION ALL SELECT n + 1 FROM c) "
        "SELECT n % 31 AS zoom_level, n AS tile_column, 0 AS tile_row, x'00' AS tile_data FROM c;",
        "CREATE VIEW tiles AS SELECT 1 AS zoom_level, 0 AS tile_column, 0 AS tile_row, "
        "zeroblob(900000000) AS tile_data;",
        // A whole level of rows made by the script itself, and metadata with odd names.
        std::string("CREATE TABLE metadata (name, value); INSERT INTO metadata VALUES ('name', 'a' || char(10) || 'b');"
                    "CREATE TABLE tiles (zoom_level, tile_column, tile_row, tile_data);"
                    "WITH RECURSIVE c(n) AS (SELECT 0 UNION ALL SELECT n + 1 FROM c WHERE n < 5000) "
                    "INSERT INTO tiles SELECT 7, n % 128, n / 128, x'00' FROM c;"),
    };
}

KARVO_FUZZ_SEEDS(mbtiles_fuzz, mbtilesseeds);
