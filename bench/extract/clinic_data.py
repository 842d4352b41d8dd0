"""A generated whole clinic: every table of the 22 passes, with photos and document files.

The database is built by isql-fb from the test fixture's schema, one EXECUTE BLOCK per table, so
the rows never pass through Python. Values vary from row to row (Polish letters, quotation marks,
backslashes, NULLs, flags in their several spellings, blobs in a part of the rows) and the detail
tables point at their headers as a clinic's do: about 2.5 treatment lines per treatment, 2.4
invoice lines per invoice, ten measurements per lab result.
"""
import os
import random
import re
import subprocess
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

# Rows per table at scale 1 (about 7.4 million rows in all).
SIZES = {
    "CUSTOMER": 60000, "CENNIK": 8000, "ANIMALS": 90000, "WIZYTY": 900000,
    "LECZ_MST": 600000, "LECZ_DTL": 1500000, "REC_MST": 150000, "REC_DTL": 300000,
    "BADANIA": 400000, "WIZLABM": 60000, "WIZLABD": 600000, "TREATCARD_MST": 30000,
    "TREATCARD_DTL": 150000, "SZCZRACH": 200000, "SZPITAL": 10000, "OBSER": 2000,
    "EPIKRYZA": 50000, "DOC_MST": 500000, "DOC_DTL": 1200000, "WPLATY": 500000,
    "DOCUMENT": 2000, "CENY": 8000, "MAGAZYN": 16000, "ITEM_MED": 3000, "CUST_PRICE": 20000,
    "DAWKIITM": 10000,
    # dictionaries
    "GATUNKI": 20, "RASY": 400, "MASCI": 60, "VATCODE": 6, "WIZTYPE": 25, "CENNIKGR": 40,
    "DOCTORS": 30,
}
# One animal in six has a photo (15 000 at scale 1), 32 to 76 KB each.
PHOTO_EVERY = 6

# The INSERT of each table; :i runs from 1 to the table's size, :n is the size. Header keys are
# :i; detail rows point at a header key by MOD, so that every header has its lines.
ROWS = {
    "GATUNKI": "INSERT INTO GATUNKI VALUES ('G' || :i, 'Gatunek ' || :i, IIF(MOD(:i, 2) = 0, 'T', 'N'))",
    "RASY": "INSERT INTO RASY VALUES ('R' || :i, 'G' || MOD(:i, 20), 'Rasa \"' || :i || '\" łagodna')",
    "MASCI": "INSERT INTO MASCI VALUES ('maść ' || :i, 'G' || MOD(:i, 20))",
    "VATCODE": "INSERT INTO VATCODE VALUES ('V' || :i, IIF(:i = 6, NULL, :i * 4))",
    "WIZTYPE": "INSERT INTO WIZTYPE VALUES (:i, 'Typ wizyty ' || :i)",
    "CENNIKGR": "INSERT INTO CENNIKGR VALUES ('GR' || :i, 'Grupa ' || :i, 'V' || MOD(:i, 6))",
    "DOCTORS": "INSERT INTO DOCTORS VALUES (:i, 'Anna' || :i, 'Kowalska\\Nowak ' || :i, 'lek. wet.', 'TAK', IIF(MOD(:i, 5) = 0, 'nie', 'T'), 'lek' || :i || '@klinika.pl', '58 ' || :i)",
    "CUSTOMER": """INSERT INTO CUSTOMER VALUES (:i, MOD(:i, 3),
      IIF(MOD(:i, 3) = 0, NULL, LPAD(:i, 10, '0')),
      'Zażółć "gęślą" jaźń ' || :i, IIF(MOD(:i, 5) = 0, NULL, 'Łódź\\Kraków ' || :i),
      'Śl' || :i, LPAD(:i, 11, '8'), IIF(MOD(:i, 2) = 0, NULL, LPAD(:i, 9, '1')),
      DATEADD(MOD(:i, 20000) DAY TO DATE '1950-01-01'), IIF(MOD(:i, 7) = 0, NULL, MOD(:i, 4)),
      'ul. Świętokrzyska ' || MOD(:i, 300), MOD(:i, 120) || 'a', IIF(MOD(:i, 4) = 0, NULL, MOD(:i, 50)),
      '00-' || LPAD(MOD(:i, 1000), 3, '0'), 'Gdańsk', 'Gmina Żukowo', 'kartuski', 'pomorskie',
      IIF(MOD(:i, 11) = 0, 'DE', NULL), '58 ' || :i, '600 ' || :i, 'klient' || :i || '@poczta.pl',
      NULL, IIF(MOD(:i, 9) = 0, 'www.' || :i || '.pl', NULL), 'T', 'N', IIF(MOD(:i, 2) = 0, '1', '0'),
      NULL, 'Y', MOD(:i, 50) / 2.0, MOD(:i, 20), 'N', 'A', IIF(MOD(:i, 13) = 0, 'T', NULL),
      DATEADD(:i SECOND TO TIMESTAMP '2010-01-01 08:00:00'), 'polecenie',
      DATEADD(:i SECOND TO TIMESTAMP '2020-01-01 00:00:00.1230'))""",
    "CENNIK": """INSERT INTO CENNIK VALUES ('I' || :i, 'Preparat "' || :i || '" 10 mg', 'Praeparatum ' || :i,
      'PREP' || :i, 'GR' || MOD(:i, 40), IIF(MOD(:i, 3) = 0, 'NIE', 'TAK'), 'szt', 'T',
      '590' || LPAD(:i, 10, '0'), 'V' || MOD(:i, 6), 10 + MOD(:i, 900) / 7.0, 12.3 + MOD(:i, 900) / 7.0,
      8 + MOD(:i, 500) / 9.0, 25.5, IIF(MOD(:i, 4) = 0, '  ', 'Zoetis'), 'Wytwórca ' || MOD(:i, 30),
      'Podmiot ' || MOD(:i, 20), 'QI' || MOD(:i, 99), 'V' || :i, 'N', IIF(MOD(:i, 50) = 0, 'T', 'n'),
      'N', MOD(:i, 30), MOD(:i, 7), IIF(MOD(:i, 5) = 0, NULL, 7), NULL, MOD(:i, 1000) / 4.0, 2, 100,
      DATEADD(:i MINUTE TO TIMESTAMP '2021-01-01 00:00:00'))""",
    "ANIMALS": """INSERT INTO ANIMALS VALUES (:i, MOD(:i, 60000) + 1, MOD(:i, 30) + 1, 'Burek ' || :i,
      'G' || MOD(:i, 20), 'R' || MOD(:i, 400), 'maść ' || MOD(:i, 60), MOD(:i, 4),
      DATEADD(MOD(:i, 7000) DAY TO DATE '2005-01-01'), IIF(MOD(:i, 3) = 0, NULL, 'Kraków'),
      IIF(MOD(:i, 10) = 0, 'N', 'T'), IIF(MOD(:i, 10) = 0, DATE '2023-05-01', NULL),
      IIF(MOD(:i, 10) = 0, 'wiek', NULL), 2 + MOD(:i, 400) / 10.0, '6160939' || LPAD(:i, 8, '0'),
      DATE '2016-01-02', 'kark', 'PL' || :i, DATE '2016-01-03', IIF(MOD(:i, 7) = 0, 'T-' || :i, NULL),
      'N', 'Y', IIF(MOD(:i, 8) = 0, 'T', 'N'), IIF(MOD(:i, 8) = 0, 'kurz, pyłki', NULL),
      IIF(MOD(:i, 4) = 0, 'Przewlekłe: cukrzyca typu ' || MOD(:i, 3), NULL), IIF(MOD(:i, 5) = 0, 'Rimadyl', NULL),
      IIF(MOD(:i, 3) = 0, 'Duży, łagodny
pies nr ' || :i, NULL), 'łata', DATE '2024-04-01', DATE '2024-05-01', DATE '2023-05-01', 1,
      DATEADD(:i MINUTE TO TIMESTAMP '2012-01-01 10:00:00.5000'),
      DATEADD(:i SECOND TO TIMESTAMP '2022-01-01 10:00:00'),
      IIF(MOD(:i, %(photo_every)d) <> 0, NULL,
        IIF(MOD(:i, 8) = 0, x'89504E470D0A1A0A', x'FFD8FFE0') ||
        CAST(LPAD(x'', 20000 + MOD(:i * 7919, 24000), x'A5') AS BLOB SUB_TYPE 0) ||
        LPAD(x'', 12000 + MOD(:i * 104729, 20000), x'5A')))""",
    "WIZYTY": """INSERT INTO WIZYTY VALUES (:i, MOD(:i, 90000) + 1, MOD(:i, 60000) + 1, MOD(:i, 30) + 1,
      MOD(:i, 25) + 1, DATEADD(MOD(:i, 5000) DAY TO DATE '2010-01-01'), TIME '10:20:30.1234',
      DATEADD(MOD(:i, 5000) DAY TO DATE '2010-01-01'), TIME '11:00:00', 15 + MOD(:i, 40),
      IIF(MOD(:i, 3) = 0, NULL, DATE '2010-01-01'), IIF(MOD(:i, 2) = 0, NULL, TIME '08:00:00'),
      MOD(:i, 3000) / 3.0, 2 + MOD(:i, 400) / 10.0, 37.5 + MOD(:i, 30) / 10.0,
      IIF(MOD(:i, 10) < 6, 'Wywiad: "kaszel" od ' || MOD(:i, 14) || ' dni, apetyt dobry', NULL),
      IIF(MOD(:i, 2) = 0, 'Badanie\\ogólne: osłuchowo bez zmian, węzły niepowiększone', NULL),
      'spokojny', IIF(MOD(:i, 10) < 4, 'Zalecenia: dieta lekkostrawna, kontrola za tydzień', NULL),
      IIF(MOD(:i, 4) = 0, 'Profilaktyka', NULL), NULL, IIF(MOD(:i, 5) = 0, 'Recepta', NULL), NULL,
      IIF(MOD(:i, 20) = 0, 'prywatne', NULL), 'Gdańsk', 'T', IIF(MOD(:i, 50) = 0, 'T', 'N'),
      IIF(MOD(:i, 3) = 0, :i, NULL), IIF(MOD(:i, 6) = 0, :i, NULL), IIF(MOD(:i, 2) = 0, :i, NULL),
      DATEADD(:i SECOND TO TIMESTAMP '2020-03-02 08:00:00.9999'))""",
    "LECZ_MST": """INSERT INTO LECZ_MST VALUES (:i, DATEADD(MOD(:i, 5000) DAY TO DATE '2010-01-01'),
      MOD(:i, 90000) + 1, MOD(:i, 60000) + 1, MOD(:i, 30) + 1,
      IIF(MOD(:i, 4) = 0, ' Kontrola za ' || MOD(:i, 14) || ' dni
', NULL), IIF(MOD(:i, 100) = 0, 'T', 'N'), DATEADD(:i SECOND TO TIMESTAMP '2020-03-01 12:00:00.5000'))""",
    # 1.5 million lines over 600 000 treatments: header MOD(i, 600000) + 1.
    "LECZ_DTL": """INSERT INTO LECZ_DTL VALUES (MOD(:i, %(LECZ_MST)d) + 1, 'I' || MOD(:i, 8000),
      'Szczepionka "Nobivac" ' || MOD(:i, 8000), MOD(:i, 5) || ' ml', MOD(:i, 14),
      IIF(MOD(:i, 3) = 0, NULL, 'podskórnie, w kark; obserwować miejsce wkłucia'), 1 + MOD(:i, 20) / 4.0, 'ml',
      10 + MOD(:i, 900) / 7.0, 9 + MOD(:i, 900) / 7.0, 'S-' || MOD(:i, 5000), IIF(MOD(:i, 4) = 0, 28, NULL),
      IIF(MOD(:i, 4) = 0, 0, NULL), IIF(MOD(:i, 8) = 0, 7, NULL), NULL, MOD(:i, 5), MOD(:i, 30) + 1,
      IIF(MOD(:i, 50) = 0, 'TAK', 'N'), DATEADD(MOD(:i, 5000) DAY TO DATE '2010-01-01'))""",
    "REC_MST": """INSERT INTO REC_MST VALUES (:i, :i * 4, DATEADD(MOD(:i, 5000) DAY TO DATE '2010-01-01'),
      MOD(:i, 90000) + 1, MOD(:i, 60000) + 1, MOD(:i, 30) + 1, IIF(MOD(:i, 3) = 0, ' Podawać z jedzeniem ', NULL),
      DATEADD(:i SECOND TO TIMESTAMP '2020-03-03 10:00:00'))""",
    "REC_DTL": """INSERT INTO REC_DTL VALUES ((MOD(:i, %(REC_MST)d) + 1) * 4, 'I' || MOD(:i, 8000),
      'Amoxicillin ' || MOD(:i, 500) || ' mg', '2 x 1', 'po jedzeniu', 14, 'tabl', 'blister', 10,
      IIF(MOD(:i, 40) = 0, 'T', 'N'), IIF(MOD(:i, 5) = 0, ' amoxicillinum ', NULL))""",
    "BADANIA": """INSERT INTO BADANIA VALUES (:i, :i * 2, DATEADD(MOD(:i, 5000) DAY TO DATE '2010-01-01'),
      TIME '10:20:30.1234', MOD(:i, 90000) + 1, MOD(:i, 30) + 1, 'D' || MOD(:i, 300),
      IIF(MOD(:i, 3) = 0, ' Badanie ogólne: stan dobry, błony śluzowe różowe ', NULL),
      60 + MOD(:i, 80), 38, 24, 2 + MOD(:i, 400) / 10.0, 'bez zmian', 'lśniąca', 'ok', 'czysty szmer', 'ok',
      IIF(MOD(:i, 2) = 0, 'kastrat', NULL), 'ok', 'ok', 'ok', IIF(MOD(:i, 7) = 0, 'brak', NULL),
      IIF(MOD(:i, 4) = 0, 'Zapalenie "ucha" zewnętrznego', NULL), 'dobre', 'wyleczalne',
      DATEADD(:i SECOND TO TIMESTAMP '2020-03-01 10:30:00.0100'), IIF(MOD(:i, 90) = 0, 'T', 'N'))""",
    "WIZLABM": """INSERT INTO WIZLABM VALUES (:i, MOD(:i, 90000) + 1, MOD(:i, 60000) + 1,
      DATEADD(MOD(:i, 5000) DAY TO DATE '2010-01-01'), TIME '09:15:00', MOD(:i, 30) + 1, MOD(:i, 3),
      IIF(MOD(:i, 2) = 0, 'T', 'N'), 'N', DATEADD(:i SECOND TO TIMESTAMP '2020-04-01 09:00:00'))""",
    "WIZLABD": """INSERT INTO WIZLABD VALUES (MOD(:i, %(WIZLABM)d) + 1, 'W' || MOD(:i, 60), 'Wskaźnik ' || MOD(:i, 60),
      'g/dl', IIF(MOD(:i, 3) = 0, MOD(:i, 300), NULL), MOD(:i, 10000) / 100.0,
      IIF(MOD(:i, 5) = 0, 'w normie', NULL), NULL, MOD(:i, 2), 1.5, 9.75,
      IIF(MOD(:i, 6) = 0, 'hemoliza', NULL), IIF(MOD(:i, 100) = 0, 'T', NULL))""",
    "TREATCARD_MST": """INSERT INTO TREATCARD_MST VALUES (:i, MOD(:i, 3), MOD(:i, 90000) + 1, MOD(:i, 60000) + 1,
      DATEADD(MOD(:i, 5000) DAY TO DATE '2010-01-01'), TIME '12:00:00', MOD(:i, 30) + 1, 'Zabieg',
      IIF(MOD(:i, 2) = 0, 'Opis zabiegu: kastracja, przebieg bez powikłań', NULL), 1, 2,
      'Kontrola za 10 dni', 1)""",
    "TREATCARD_DTL": """INSERT INTO TREATCARD_DTL VALUES (MOD(:i, %(TREATCARD_MST)d) + 1,
      MOD(MOD(:i, %(TREATCARD_MST)d) + 1, 3), MOD(:i, 9), 1, 'I' || MOD(:i, 8000), 'Butorfanol ' || MOD(:i, 50),
      'ml', 0.5 + MOD(:i, 10) / 4.0, IIF(MOD(:i, 3) = 0, 'i.v.', NULL), MOD(:i, 30) + 1)""",
    "SZCZRACH": """INSERT INTO SZCZRACH VALUES (' ' || :i || ' ', :i, MOD(:i, 3), 2010 + MOD(:i, 14),
      MOD(:i, 90000) + 1, MOD(:i, 60000) + 1, DATEADD(MOD(:i, 5000) DAY TO DATE '2010-01-01'), 100, 108.00,
      IIF(MOD(:i, 2) = 0, 'Rabies "Nobivac"', NULL), MOD(:i, 30) + 1, :i)""",
    "SZPITAL": """INSERT INTO SZPITAL VALUES (:i, MOD(:i, 90000) + 1, MOD(:i, 60000) + 1, 'B' || MOD(:i, 20),
      DATE '2023-01-01', DATE '2023-01-05', IIF(MOD(:i, 4) = 0, 'T', 'N'), 'Obserwacja po zabiegu ' || :i,
      MOD(:i, 30) + 1, 'Zapalenie', 80.00, 320.00, 'N', NULL, 1, 'wypis', 2,
      DATEADD(:i SECOND TO TIMESTAMP '2020-05-01 00:00:00'))""",
    "OBSER": """INSERT INTO OBSER VALUES (:i, MOD(:i, 90000) + 1, 14, DATE '2023-02-01', 'Jan Kowalski',
      'ul. Długa ' || :i, 'Uwagi do obserwacji', MOD(:i, 30) + 1, DATE '2023-02-02', 'zdrowy', :i,
      DATE '2023-02-08', 'zdrowy', NULL, NULL, NULL, NULL, NULL, NULL, NULL, 'T', DATE '2022-05-01',
      'Jan', '600 100 ' || :i, NULL, 'Pogryzienie w ogrodzie', DATEADD(:i SECOND TO TIMESTAMP '2020-06-01 00:00:00'), 'N')""",
    "EPIKRYZA": """INSERT INTO EPIKRYZA VALUES (:i * 3, '
  Pies wypisany w dobrym stanie ' || :i || '.
Kontrola za tydzień.  ')""",
    "DOC_MST": """INSERT INTO DOC_MST VALUES (:i, 'FV', :i, 2010 + MOD(:i, 14),
      DATEADD(MOD(:i, 5000) DAY TO DATE '2010-01-01'), DATEADD(MOD(:i, 5000) DAY TO DATE '2010-01-01'),
      DATEADD(MOD(:i, 5000) + 14 DAY TO DATE '2010-01-01'), MOD(:i, 60000) + 1,
      'Zakład "Łoś" ' || MOD(:i, 60000), IIF(MOD(:i, 3) = 0, '1234567890', NULL), 100.00 + MOD(:i, 500),
      23.00, 123.00 + MOD(:i, 500), IIF(MOD(:i, 5) = 0, 'N', 'T'), 123.00, 0, MOD(:i, 4),
      'T', MOD(:i, 90000) + 1, :i, 50.00, 73.00, IIF(MOD(:i, 30) = 0, 'EUR', NULL), 'N', NULL,
      'FV/' || :i || '/2023', IIF(MOD(:i, 6) = 0, 'Płatność przelewem', NULL),
      DATEADD(:i SECOND TO TIMESTAMP '2020-07-01 00:00:00'))""",
    "DOC_DTL": """INSERT INTO DOC_DTL VALUES (MOD(:i, %(DOC_MST)d) + 1, MOD(:i, 7) + 1, 'I' || MOD(:i, 8000),
      'Usługa "badanie" ' || MOD(:i, 8000), 1 + MOD(:i, 3), 'szt', 40.00 + MOD(:i, 300), 49.20 + MOD(:i, 300),
      IIF(MOD(:i, 5) = 0, 10, 0), 40.00, 49.20, 'V' || MOD(:i, 6), IIF(MOD(:i, 9) = 0, 'GTU_06', NULL),
      IIF(MOD(:i, 4) = 0, 'opis pozycji', NULL), MOD(:i, 900000) + 1, MOD(:i, 30) + 1)""",
    "WPLATY": """INSERT INTO WPLATY VALUES (:i, MOD(:i, 60000) + 1, DATEADD(MOD(:i, 5000) DAY TO DATE '2010-01-01'),
      DATEADD(MOD(:i, 5000) + 14 DAY TO DATE '2010-01-01'), TIME '12:30:00', 123.00 + MOD(:i, 500),
      IIF(MOD(:i, 30) = 0, 'EUR', NULL), 'Wpłata za wizytę ' || :i, :i, 'FV', 'T', 'TAK', MOD(:i, 4), 1,
      :i, 2010 + MOD(:i, 14), MOD(:i, 30) + 1, NULL, 'T', DATEADD(:i SECOND TO TIMESTAMP '2020-08-01 00:00:00'))""",
    "DOCUMENT": """INSERT INTO DOCUMENT VALUES (:i, 'Wynik RTG ' || :i, MOD(:i, 5), 'ANI', MOD(:i, 4), 'RTG',
      MOD(:i, 90000) + 1, :i, MOD(:i, 60000) + 1, MOD(:i, 30) + 1, DATE '2023-03-01', TIME '10:00:00',
      'Uwagi', '%(docs)s/' || :i || IIF(MOD(:i, 4) = 0, '.JPG', '.pdf'), NULL, 1,
      DATEADD(:i SECOND TO TIMESTAMP '2020-09-01 00:00:00'))""",
    "CENY": """INSERT INTO CENY VALUES ('I' || :i, 12.50, 10, 13.75, 20, 15.00, 30, 16.25, 40, 17.50, 50,
      18.75, 60, 20.00, 70, 21.25, 80, 22.50, 90, 23.75, 100, 25.00, DATEADD(:i SECOND TO TIMESTAMP '2020-10-01 00:00:00'))""",
    "MAGAZYN": """INSERT INTO MAGAZYN VALUES ('M' || MOD(:i, 2), 'I' || (:i / 2), 'Preparat ' || :i, 'szt',
      MOD(:i, 100), MOD(:i, 100), 0, 5, 2, 9.99, 9.8765, 'P' || MOD(:i, 40), DATE '2025-01-01',
      DATEADD(:i SECOND TO TIMESTAMP '2020-11-01 00:00:00'))""",
    "ITEM_MED": """INSERT INTO ITEM_MED VALUES ('I' || :i, 'Pozw. ' || :i, '7 dni',
      IIF(MOD(:i, 2) = 0, 'Instrukcja stosowania: podawać raz dziennie przez 7 dni', NULL), 'E' || :i, 1)""",
    "CUST_PRICE": """INSERT INTO CUST_PRICE VALUES (MOD(:i, 60000) + 1, 'I' || MOD(:i, 8000), 10.00, 12.30, 5,
      'Preparat ' || MOD(:i, 8000))""",
    "DAWKIITM": """INSERT INTO DAWKIITM VALUES ('I' || MOD(:i, 8000), 'G' || MOD(:i, 20), 0.25 + MOD(:i, 8) / 8.0,
      1.5, DATEADD(:i SECOND TO TIMESTAMP '2020-12-01 00:00:00'))""",
}


def schema():
    parts = [open(os.path.join(ROOT, "tests/extract/fixtures", name)).read()
             for name in ("legacy_schema.sql", "clinical_schema.sql")]
    return "\n".join(parts)


def sizes(scale):
    return {table: max(1, int(n * scale)) for table, n in SIZES.items()}


def block(insert, n):
    return ("SET TERM ^ ;\nEXECUTE BLOCK AS\nDECLARE i INTEGER = 1;\nBEGIN\n"
            "  WHILE (i <= %d) DO\n  BEGIN\n    %s;\n    i = i + 1;\n  END\nEND^\nSET TERM ; ^\n"
            "COMMIT;\n" % (n, insert))


def make_documents(folder, count, seed=31):
    """count files, 20 KB to 1 MB (about 0.5 MB on average), named as the DOCUMENT rows say."""
    os.makedirs(folder, exist_ok=True)
    rng = random.Random(seed)
    chunk = bytes(rng.getrandbits(8) for _ in range(65536))
    total = 0
    for i in range(1, count + 1):
        name = os.path.join(folder, "%d%s" % (i, ".JPG" if i % 4 == 0 else ".pdf"))
        size = rng.randint(20 * 1024, 1024 * 1024)
        with open(name, "wb") as f:
            left = size
            while left:
                f.write(chunk[:min(left, len(chunk))])
                left -= min(left, len(chunk))
        total += size
    return total


def build(work, scale=1.0, log=print):
    """Builds work/clinic-SCALE.fdb and its documents once; answers the database path."""
    tag = ("%g" % scale).replace(".", "_")
    path = os.path.join(work, "clinic-%s.fdb" % tag)
    docs = os.path.join(work, "documents-%s" % tag)
    if os.path.exists(path):
        return path, docs
    n = sizes(scale)
    log("documents: %.0f MB" % (make_documents(docs, n["DOCUMENT"]) / 1e6))
    values = dict(n, photo_every=PHOTO_EVERY, docs=docs)
    tmp = path + ".tmp"
    script = os.path.join(work, "clinic-%s.sql" % tag)
    with open(script, "w") as f:
        f.write("SET NAMES UTF8;\nCREATE DATABASE '%s' USER 'SYSDBA' PAGE_SIZE 16384 "
                "DEFAULT CHARACTER SET WIN1250;\n" % tmp)
        f.write(schema() + "\nCOMMIT;\n")
    subprocess.run(["isql-fb", "-q", "-b", "-i", script], check=True)
    # Filled without a flush per page write (hours otherwise), then set back as a clinic has it.
    subprocess.run(["gfix", "-write", "async", tmp], check=True)
    for table, insert in ROWS.items():
        log("%s %s: %d rows" % (time.strftime("%H:%M:%S"), table, n[table]))
        with open(script, "w") as f:
            f.write("SET NAMES UTF8;\nCONNECT '%s' USER 'SYSDBA';\n" % tmp)
            f.write(block(insert % values, n[table]))
        subprocess.run(["isql-fb", "-q", "-b", "-i", script], check=True)
    subprocess.run(["gfix", "-write", "sync", tmp], check=True)
    os.rename(tmp, path)
    return path, docs


def describe(scale):
    """The sizes as the README states them."""
    n = sizes(scale)
    rows = sum(n.values())
    return ("%d rows in %d tables; %d animals with a photo; %d documents; %d treatment lines"
            % (rows, len(n), n["ANIMALS"] // PHOTO_EVERY, n["DOCUMENT"], n["LECZ_DTL"]))


if __name__ == "__main__":
    import sys
    print(describe(float(sys.argv[2]) if len(sys.argv) > 2 else 1.0))
    print(build(sys.argv[1], float(sys.argv[2]) if len(sys.argv) > 2 else 1.0))
