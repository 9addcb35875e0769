// The benchmark's peer for intlzr-report: DuckDB, single-threaded, started
// from node (npm's @duckdb/node-api), computing every figure of the report
// grouped by day over one record file: cards, passed, failed, yield, cycle
// time percentiles (median, 95th, 99th, shortest, longest), the result
// codes with their stage, key and meaning, cards per hour while running
// (the union of the sessions' spans), the key check values in use, cards
// per hour of the day. Prints the total's cards and the number of figure
// rows (the figures themselves are not the point).
//
//   node benchmarks/report_duckdb.mjs FILE MODULES
// MODULES: the node_modules folder @duckdb/node-api was installed into
// (npm install --prefix build/duckdb @duckdb/node-api: build/duckdb/node_modules).
import { createRequire } from 'node:module';
import path from 'node:path';

const { DuckDBInstance } = createRequire(path.resolve(process.argv[3]) + '/')('@duckdb/node-api');
const file = process.argv[2].replaceAll("'", "''");
const db = await DuckDBInstance.create(':memory:', { threads: '1' });
const c = await db.connect();
const rows = async (sql) => (await c.runAndReadAll(sql)).getRows();

await c.run(`CREATE TEMP TABLE r AS SELECT * FROM read_json('${file}', format = 'newline_delimited',
  ignore_errors = true, maximum_object_size = 65536, columns = {record: 'VARCHAR', session: 'VARCHAR',
  card: 'BIGINT', start: 'VARCHAR', "end": 'VARCHAR', duration_ms: 'BIGINT', code: 'INTEGER', passed: 'BOOLEAN',
  meaning: 'VARCHAR', stage: 'VARCHAR', key: 'INTEGER', check_values: 'VARCHAR[]'})`);
await c.run(`CREATE TEMP TABLE cards AS SELECT session, card, "end"[1:10] AS day,
  epoch_ms(CAST(start AS TIMESTAMP)) AS s, epoch_ms(CAST("end" AS TIMESTAMP)) AS e, duration_ms, code,
  coalesce(passed, code = 0) AS ok, meaning, stage, key FROM r WHERE record = 'card'`);
let figures = 0;
const run = async (sql) => { figures += (await rows(sql)).length; };
// Cards, yield and cycle times, by day and in total.
await run(`SELECT day, count(*), count(*) FILTER (ok), count(*) FILTER (NOT ok),
  100.0 * count(*) FILTER (ok) / count(*), quantile_disc(duration_ms, [0.5, 0.95, 0.99]), min(duration_ms),
  max(duration_ms) FROM cards GROUP BY ROLLUP (day)`);
// Result codes, most frequent first, by day and in total.
await run(`SELECT day, code, stage, key, any_value(meaning), count(*) AS n FROM cards WHERE NOT ok
  GROUP BY GROUPING SETS ((day, code, stage, key), (code, stage, key)) ORDER BY day, n DESC`);
// Cards per hour while running: the union of the sessions' spans.
await run(`WITH spans AS (SELECT day, session, min(s) AS f, max(e) AS t FROM cards GROUP BY GROUPING SETS
  ((day, session), (session))),
  marked AS (SELECT day, f, t, CASE WHEN f <= max(t) OVER (PARTITION BY day ORDER BY f ROWS BETWEEN UNBOUNDED
  PRECEDING AND 1 PRECEDING) THEN 0 ELSE 1 END AS fresh FROM spans),
  islands AS (SELECT day, f, t, sum(fresh) OVER (PARTITION BY day ORDER BY f) AS island FROM marked)
  SELECT day, sum(t - f) FROM (SELECT day, island, min(f) AS f, max(t) AS t FROM islands GROUP BY day, island)
  GROUP BY day`);
// The key check values in use: each card by its session's.
await run(`WITH s AS (SELECT session, any_value(array_to_string(check_values, ' ')) AS v FROM r
  WHERE record = 'session' GROUP BY session)
  SELECT day, coalesce(s.v, '(no session record)'), count(*) FROM cards LEFT JOIN s USING (session)
  GROUP BY GROUPING SETS ((day, 2), (2))`);
// Cards by hour of the day (the HTML chart).
await run(`SELECT e // 3600000, count(*), count(*) FILTER (ok) FROM cards GROUP BY 1`);
const total = await rows(`SELECT count(*) FROM cards`);
console.log(`cards ${total[0][0]} figure rows ${figures}`);
