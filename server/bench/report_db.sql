-- A database the size of a busy class for timing `statement` and `report`: 1,252 traders and
-- 5.26 million executions (both sides of 2.63 million trades, one every 60 ms from 2026-12-20
-- 12:00 UTC, so 2.88 million fall on 2026-12-21). Run on a database that add-trader made, whose
-- first trader lends its password hash to the rest:
--   printf 'pass01\n' | zve-server add-trader seed0001 --db big.db
--   sqlite3 big.db < server/bench/report_db.sql
PRAGMA journal_mode=WAL;
BEGIN;
WITH RECURSIVE n(x) AS (SELECT 2 UNION ALL SELECT x + 1 FROM n WHERE x < 1252)
INSERT INTO traders (number, id, password_hash, cash_cents)
SELECT x, printf('load%06d', x), (SELECT password_hash FROM traders WHERE number = 1), 1000000000
FROM n;
WITH RECURSIVE n(x) AS (SELECT 0 UNION ALL SELECT x + 1 FROM n WHERE x < 2629999)
INSERT INTO executions (order_id, trader, line, time_ms)
SELECT 1000000 + x * 2 + side, 1 + ((x * 7919 + side * 613) % 1252),
       printf('%-4s %7d %s %7.2f %s %06d', CASE side WHEN 0 THEN 'Buy' ELSE 'Sell' END,
              100 + x % 9 * 100,
              CASE x % 4 WHEN 0 THEN 'ZVC' WHEN 1 THEN 'ZVH' WHEN 2 THEN 'ZVN' ELSE 'ZVL' END,
              18.0 + (x % 200) / 100.0, '12:00:00', 1 + x % 999),
       1797768000000 + x * 60
FROM n, (SELECT 0 AS side UNION ALL SELECT 1) ORDER BY x, side;
COMMIT;
