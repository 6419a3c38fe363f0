-- Sample table for scripts/demo: run once against database `demo`.
-- A mix of column kinds, some NULLs and some non-ASCII text so the grid's
-- formatting and editing can be tried on realistic rows.

CREATE TABLE test1 (
  id       INT AUTO_INCREMENT PRIMARY KEY,
  name     VARCHAR(40),
  city     VARCHAR(30),
  quantity INT,
  price    DECIMAL(10,2),
  born     DATE,
  updated  DATETIME,
  notes    TEXT
) CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci;

INSERT INTO test1 (name, city, quantity, price, born, updated, notes) VALUES
  ('Alice Martin',      'London',       12,   19.99, '1985-03-14', '2024-01-05 09:15:00', 'First customer'),
  ('Bruno Costa',       'Lisboa',        3,  120.00, '1979-11-02', '2024-01-06 14:02:31', NULL),
  ('Chloé Durand',      'Paris',        25,    4.50, '1992-07-21', '2024-01-07 08:00:00', 'Préfère la livraison le matin'),
  ('Dieter Müller',     'München',       0,  999.99, '1968-02-29', '2024-01-08 17:45:12', 'Größere Bestellung geplant'),
  ('Eva Nováková',      'Praha',         7,   35.10, '1990-05-30', '2024-01-09 11:11:11', NULL),
  ('François Lefèvre',  'Montréal',     14,   12.75, '1983-09-09', '2024-01-10 10:30:00', 'Client fidèle'),
  ('Gonçalo Araújo',    'Porto',         1,    0.99, '2001-12-24', '2024-01-11 19:20:00', ''),
  ('Hélène Bouvier',    'Genève',       40,    7.25, '1975-06-01', '2024-01-12 07:05:45', 'Remise de 5 %'),
  ('Ingrid Åström',     'Göteborg',      9,   58.00, '1988-10-17', '2024-01-13 13:13:13', NULL),
  ('José Peña',         'Málaga',       18,   22.40, '1995-04-04', '2024-01-14 16:40:00', 'Pago por adelantado'),
  ('Katarzyna Łukasik', 'Łódź',          6,   80.00, '1982-08-08', '2024-01-15 12:00:00', NULL),
  ('Lars Ødegård',      'Tromsø',       11,   15.00, '1977-01-19', '2024-01-16 09:59:59', 'Skal hentes'),
  ('Mónica Ibáñez',     'Zaragoza',      2,  250.00, '1999-03-03', '2024-01-17 18:30:00', NULL),
  ('Nguyễn Văn An',     'Hà Nội',       30,    3.20, '1993-02-14', '2024-01-18 06:45:00', 'Giao hàng nhanh'),
  ('Olivia Brown',      'Manchester',   NULL, 44.44, '1986-12-12', '2024-01-19 15:15:15', 'Quantity not yet known'),
  ('Pedro Álvarez',     'Sevilla',       5,   NULL,  '1972-07-07', '2024-01-20 10:10:10', 'Price on request'),
  ('Quentin Moreau',    'Lyon',          8,   66.60, NULL,         '2024-01-21 08:08:08', 'Date of birth unknown'),
  ('Rūta Kazlauskė',    'Vilnius',      13,   17.17, '1991-09-29', NULL,                  NULL),
  ('Søren Kierkegaard', 'København',     1, 1813.05, '1913-05-05', '2024-01-23 11:55:00', 'Either/or'),
  ('Tomás Ó Briain',    'Gaillimh',     21,    9.90, '1984-03-17', '2024-01-24 17:17:17', NULL),
  ('Ursula Schäfer',    'Zürich',        4,  310.00, '1969-10-10', '2024-01-25 09:00:00', 'Rechnung per Post'),
  ('Václav Dvořák',     'Brno',         16,   27.35, '1980-08-30', '2024-01-26 14:14:14', NULL),
  ('Wiktoria Żak',      'Gdańsk',       10,   11.11, '1997-11-11', '2024-01-27 20:20:20', 'Zamówienie stałe'),
  ('Xavier Guðmundsson','Reykjavík',     3,   75.00, '1987-06-17', '2024-01-28 07:30:00', NULL),
  ('Yuki Tanaka',       '東京',          22,   19.80, '1994-01-01', '2024-01-29 12:34:56', '毎月の定期注文'),
  ('王伟',               '北京',          50,    2.50, '1989-05-20', '2024-01-30 08:20:00', '批量采购'),
  ('李娜',               '上海',          15,   13.14, '1996-02-26', '2024-01-31 21:00:00', NULL),
  ('김민준',             '서울',           8,   33.00, '1990-10-03', '2024-02-01 09:45:00', '주말 배송 선호'),
  ('佐藤 花子',           '大阪',           6,   48.00, '1985-04-29', '2024-02-02 16:16:16', 'ギフト包装'),
  ('陈静',               '广州',          12,   88.88, '1978-08-08', '2024-02-03 10:00:00', NULL),
  ('Zoë Van den Berg',  'Antwerpen',    19,   14.95, '2000-02-02', '2024-02-04 13:30:00', 'Levering aan huis'),
  ('Åsa Lindqvist',     'Uppsala',       7,   21.00, '1993-12-31', '2024-02-05 08:45:00', NULL),
  ('Émile Zola',        'Aix',           1,    5.00, '1940-04-02', '2024-02-06 11:00:00', 'J''accuse'),
  ('Ömer Yılmaz',       'İstanbul',     27,   16.40, '1981-07-15', '2024-02-07 15:45:00', 'Kapıda ödeme'),
  ('Şebnem Güneş',      'İzmir',        NULL, NULL,  NULL,         NULL,                  NULL),
  ('Ioana Popescu',     'Brașov',        9,   29.99, '1992-09-09', '2024-02-09 09:09:09', 'Plată cu cardul'),
  ('Jūlija Bērziņa',    'Rīga',          4,   61.50, '1986-11-23', '2024-02-10 10:20:30', NULL),
  ('Kristján Þórsson',  'Akureyri',     -2,   12.00, '1974-03-08', '2024-02-11 12:12:12', 'Returned two items'),
  ('Leilani Kahale',    'Honolulu',     33,    8.25, '1998-06-06', '2024-02-12 18:00:00', 'Line one
Line two'),
  ('Mark O''Neill',     'Dublin',       17, 1234567.89, '1983-01-31', '2024-02-13 23:59:59', 'Largest order so far');
