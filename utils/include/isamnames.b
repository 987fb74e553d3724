REM What the utilities that run dcheck on ISAM files share: the data-file extension and the way a
REM value is put into a command line that a shell reads.
REM The setting is read under its own name, as the ISAM driver reads it: SYSENV$(17, ...) would
REM read the upper-cased name, which no account file sets.
FUNCTION DATAEXT$
    IF VAL(GETENV$("b_bkisam")) THEN DATAEXT$ = ".bkd" ELSE DATAEXT$ = ".dat"
END FUNCTION

REM Between single quotes, each quote inside closed, escaped and opened again, so that the value
REM reaches the program as one unchanged argument.
FUNCTION SHELLARG$(TEXT$)
    SHELLARG$ = "'" + REPLACE$(TEXT$, "'", "'\''") + "'"
END FUNCTION
