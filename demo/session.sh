#!/usr/bin/env bash
# Runs inside scripts/sandbox: makes the demo account (its section of the account file; its
# disks appear at its first start), runs the demo program and dcheck on it, and with --shell
# then opens a shell on the account.
#
#   demo/session.sh BIN_DIR [--shell]
set -euo pipefail
bin=$1
shell=${2:-}
mkdir -p /home/system/disks/s/ovrin/config /home/demo /mnt/ramdisk
cat > /home/system/disks/s/ovrin/config/account.ini <<'INI'
[demo]
b_uid = 100
b_privlev = 4
b_lang = 0
INI
export PATH="$bin:$PATH" b_account=demo
cd /home/demo

echo "== the demo program on the demo account"
ovdemo copy "sales.cus:a" "(rep" -x "\"Kept Case\""
echo
echo "== dcheck checks the keyed file the program wrote"
dcheck /home/demo/disks/s/stock
echo
echo "== an EXEC script on the same account: built-in functions and a loop"
cat > /home/demo/report.ex <<'EX'
; Functions are evaluated in assignments; command lines expand variables. Each command line is
; shown before it runs (in lower case, as commands are run).
&K = &EXIST "/stock:s"
&A = &SYSTEM ACCOUNT
ECHO keyed file stock:s found, kind &K, on account &A
&I = 0
&WHILE &I < 3
&I = &I + 1
&W = &CAT "item-" &SUB "ABCDEF" &I &I
ECHO pass &I: &W
&WEND
&T = &SYSTEM TODAY
ECHO today is &T
EX
ovexec report.ex
echo
echo "== the SQL shell on the same account: a database made, rows written, changed and read back;"
echo "   a child table whose rows go with their item, and a trigger that logs each order"
# The account's databases keep their schema files in the folder ovql of drive s.
mkdir -p /home/demo/disks/s/ovql
cat > /home/demo/disks/s/shop.sql <<'SQL'
CREATE DATABASE IF NOT EXISTS shop;
USE shop;
CREATE TABLE IF NOT EXISTS items (id INT NOT NULL AUTO_INCREMENT, name VARCHAR(20),
  price DECIMAL(8,2), PRIMARY KEY (id));
INSERT INTO items (name, price) VALUES ('bolt', 0.25), ('nut', 0.10), ('washer', 0.05);
UPDATE items SET price = 0.20 WHERE name = 'nut';
SELECT id, name, price FROM items ORDER BY price DESC;
SELECT COUNT(*), SUM(price) FROM items;
DELETE FROM items WHERE name = 'washer';
SELECT * FROM items;
CREATE TABLE IF NOT EXISTS orders (oid INT NOT NULL, item INT, qty INT, PRIMARY KEY (oid),
  CONSTRAINT fk_item FOREIGN KEY (item) REFERENCES items (id) ON DELETE CASCADE);
CREATE TABLE IF NOT EXISTS log (n INT NOT NULL AUTO_INCREMENT, what VARCHAR(40), PRIMARY KEY (n));
CREATE TRIGGER order_log AFTER INSERT ON orders FOR EACH ROW INSERT INTO log (what) VALUES (new.qty);
INSERT INTO orders VALUES (1, 1, 100), (2, 2, 50), (3, 1, 20);
SELECT * FROM orders;
DELETE FROM items WHERE name = 'bolt';
SELECT * FROM orders;
SELECT * FROM log;
SQL
# Statement files are named as the system names files: relative to the drive folder we stand in.
(cd /home/demo/disks/s && ovql -f shop.sql </dev/null)
echo "(the schema it wrote: disks/s/ovql/shop.schema)"
echo
echo "== the demo account after start-up"
ls -l /home/demo/disks /home/demo/disks/s
echo

if [ "$shell" != --shell ]; then
  echo "Next: scripts/demo --shell opens a shell on this account (ovdemo and dcheck on PATH);"
  echo "scripts/test runs every test; README.md says what stands and what does not yet."
  exit 0
fi

cat > /tmp/.sandbox/demo.bashrc <<'RC'
PS1='ovrin-demo:\w\$ '
cat <<'TEXT'
== a shell on the demo account, inside the sandbox
Programs started here run on account "demo" (b_account=demo): its drives are under
/home/demo/disks (s, and m on the RAM disk), the account file is
/home/system/disks/s/ovrin/config/account.ini. Try:
  ovdemo                        start-up report and the demo's files again
  ovexec report.ex              the EXEC script again (edit it: report.ex)
  (cd disks/s && ovql)          the SQL shell (USE shop; SELECT * FROM items;)
  dcheck disks/s/stock          check the keyed file (-h its structure, -b rebuild its index)
  ls -l disks/s                 the account's files
Everything here (/home, /tmp, /mnt, /dev/shm) is private to this shell and goes when it ends:
type exit to leave.
TEXT
RC
exec bash --noprofile --rcfile /tmp/.sandbox/demo.bashrc -i
