REM printdrain: the printing side of the spooler. Once a second it walks the printer records of
REM the queue file and hands each report due on a printer to the print command ovlp, then counts
REM the copy, rewrites or removes the report record and erases the file of a finished report.
OPTION PRIV 0
REM A queue record another program holds is passed by for the cycle, said once, without waiting
REM for it (HELD%); one taken between that look and the read is waited for this long at most:
REM every spooling member may write the queue, and a record he holds or damages must stop no
REM other printing.
OPTION LOCK 10

TYPE SPPRINTER
    STATUS%
    ACTION%
    QUEUES$
    BCKPAGE%
    CURPAGE%
    REPORT@
    TOPRINT@
END TYPE

TYPE SPREPORT
    LOGIN$
    OWNER$
    TITLE$
    TIMESTMP
    QUEUE$
    NPAGES%
    COPIES%
    STATUS%
    PCOPIES%
    HIDDEN%
    DATEHIDDEN$
    HIDDENBY$
END TYPE

SPOOLER_BASE$ = "system\ovrin/spooler"
QUEUE_NAME$ = SPOOLER_BASE$ + "/system.spooler.queue:s"
REM The records passed by and why, each as "|what=number|": said once while it lasts.
PASSED_LIST$ = ""

SUB MAIN
    IF VAL(SYSENV$(1017, "ovwm")) AND VAL(SYSENV$(36)) = 0 THEN A$ = SYSENV$(36, "-1")
    IF LCASE$(CMDARG$(1)) = "--version" OR LCASE$(CMDARG$(1)) = "-v" THEN
        PRINT "printdrain 26.01.15 - Ovrin utility programs"
        END 0
    ENDIF
    DIM P AS SPPRINTER
    Q$ = QUEUE_NAME$
    OPEN #1, Q$, KEYED, READWRITE, 256
    OPEN #2, Q$, KEYED, READWRITE, 256
    REM The walks go over the keys on channels that only read: they take no lock and wait for
    REM none, so a record is waited for only where it is read for update, and passed by there.
    OPEN #3, Q$, KEYED, READ, 256
    OPEN #4, Q$, KEYED, READ, 256
    W$ = REPORT_FOLDER$(LINUXFILE$(Q$))
    IF W$ <> "" THEN PRINT "printdrain: "; W$
    WHILE -1
        SLEEP 1
        REM The printer records stand after the counter record (their keys begin with a blank),
        REM the reports after them. A key of neither form is passed by, said once.
        CALL WALK_FROM(3, "      0")
        WHILE NEXT_KEY%(3, PKEY$) = 1
            IF LEFT$(PKEY$, 1) = " " THEN
                IF READ_PRINTER%(PKEY$, P) = 1 THEN CALL SERVE(PKEY$, P)
                REM What one printer's turn held is let go before the next one waits for anything.
                UNLOCK #1
                UNLOCK #2
            ELSEIF REPORT_KEY%(PKEY$) THEN
                EXIT WHILE
            ELSE
                CALL BAD_KEY(PKEY$)
            ENDIF
        WEND
    WEND
END SUB

REM One printer's turn: its stop request, its requested report, then its queues.
SUB SERVE(PKEY$, P AS SPPRINTER)
    DIM R AS SPREPORT
    WB% = 0
    IF P.ACTION% AND 1 THEN
        P.ACTION% = 0
        P.STATUS% = 4
        WB% = -1
    ELSE
        IF P.TOPRINT@ <> 0 THEN
            RKEY$ = FORMAT$(P.TOPRINT@, "9999999")
            REM A number no report can have (FORMAT$ gives no seven digits) asks for nothing.
            IF REPORT_KEY%(RKEY$) THEN F% = READ_REPORT%(RKEY$, R) ELSE F% = 0
            REM No record under the key: the report is gone, and the request with it.
            IF F% = 0 THEN
                P.TOPRINT@ = 0
                WB% = -1
            ELSEIF F% = 1 THEN
                CALL PRINT_REPORT(PKEY$, P, RKEY$, R, WB%)
            ENDIF
        ENDIF
        IF P.STATUS% AND 1 THEN
            R0@ = P.REPORT@
            CALL WALK_FROM(4, FORMAT$(R0@, "9999999"))
            WHILE NEXT_KEY%(4, RKEY$) = 1
                IF READ_REPORT%(RKEY$, R) = 1 THEN
                    CALL PRINT_REPORT(PKEY$, P, RKEY$, R, WB%)
                    IF P.STATUS% <> 1 THEN EXIT WHILE
                ENDIF
            WEND
            IF P.STATUS% = 1 THEN
                CALL WALK_FROM(4, "0000000")
                WHILE NEXT_KEY%(4, RKEY$) = 1
                    IF VAL(RKEY$) > R0@ THEN EXIT WHILE
                    IF READ_REPORT%(RKEY$, R) = 1 THEN
                        CALL PRINT_REPORT(PKEY$, P, RKEY$, R, WB%)
                        IF P.STATUS% <> 1 THEN EXIT WHILE
                    ENDIF
                WEND
            ENDIF
        ENDIF
        IF WB% THEN P.STATUS% = 1
    ENDIF
    IF WB% THEN WRITE KEY #1, PKEY$: P
END SUB

REM The printer's record read for update: 1, 0 when it is gone, -1 when it is passed by.
FUNCTION READ_PRINTER%(PKEY$, P AS SPPRINTER)
    READ_PRINTER% = -1
    REM Asked first without waiting: a record held or damaged is passed by.
    N% = HELD%(1, PKEY$)
    IF N% THEN
        CALL PASSED("printer " + LTRIM$(PKEY$), N%)
        EXIT FUNCTION
    ENDIF
    TRY
        READ KEY #1, PKEY$: P
    CATCH N%
        CALL PASSED("printer " + LTRIM$(PKEY$), N%)
        EXIT FUNCTION
    END TRY
    CALL MET("printer " + LTRIM$(PKEY$))
    IF EOF(1) THEN READ_PRINTER% = 0 ELSE READ_PRINTER% = 1
END FUNCTION

REM The report's record read for update: 1, 0 when it is gone, -1 when it is passed by.
FUNCTION READ_REPORT%(RKEY$, R AS SPREPORT)
    READ_REPORT% = -1
    REM Only a key of the report-number form names a report file: any other is no report.
    IF NOT REPORT_KEY%(RKEY$) THEN
        CALL BAD_KEY(RKEY$)
        EXIT FUNCTION
    ENDIF
    REM Asked first without waiting: a record held or damaged is passed by.
    N% = HELD%(2, RKEY$)
    IF N% THEN
        CALL PASSED("report " + RKEY$, N%)
        EXIT FUNCTION
    ENDIF
    TRY
        READ KEY #2, RKEY$: R
    CATCH N%
        CALL PASSED("report " + RKEY$, N%)
        EXIT FUNCTION
    END TRY
    CALL MET("report " + RKEY$)
    IF EOF(2) THEN READ_REPORT% = 0 ELSE READ_REPORT% = 1
END FUNCTION

REM The walk of the queue on channel CH% one record on: 1 and its key, 0 at the end. A record that
REM cannot be read is passed by, said once naming the queue, and the walk goes on after it.
FUNCTION NEXT_KEY%(CH%, KEY$)
    DO
        W% = WALK%(CH%, KEY$, BAD$, N%)
        IF W% = 2 THEN CALL PASSED("record " + BAD$ + " of the queue " + QUEUE_NAME$, N%)
    LOOP WHILE W% = 2
    NEXT_KEY% = W%
END FUNCTION

REM Seven digits, the form of a report number (FORMAT$(N, "9999999")).
FUNCTION REPORT_KEY%(K$)
    REPORT_KEY% = 0
    IF LEN(K$) <> 7 THEN EXIT FUNCTION
    FOR I% = 1 TO 7
        IF SCH(1, "0123456789", MID$(K$, I%, 1)) = 0 THEN EXIT FUNCTION
    NEXT I%
    REPORT_KEY% = -1
END FUNCTION

REM A key any member may have written: it names no printer and no report file, and is passed by.
SUB BAD_KEY(K$)
    WHY$ = "its key is neither a printer's nor a report number of seven digits"
    CALL TELL("record " + SHOWN$(K$) + " of the queue " + QUEUE_NAME$, "key", WHY$)
END SUB

REM A record another program holds, or that is no record of its kind, is passed by for the
REM cycle and met again in the next; it is said once while it lasts. Any other error ends the
REM program as before.
SUB PASSED(WHAT$, N%)
    SELECT CASE N%
    CASE 48
        WHY$ = "its queue record is held by another program"
    CASE 87, 88, 89
        WHY$ = "its queue record cannot be read (Error " + LTRIM$(STR$(N%)) + ")"
    CASE ELSE
        THROW N%
    END SELECT
    CALL TELL(WHAT$, LTRIM$(STR$(N%)), WHY$)
END SUB

REM Says once, while it lasts, that WHAT$ is passed by for the reason TAG$ (WHY$).
SUB TELL(WHAT$, TAG$, WHY$)
    T$ = "|" + WHAT$ + "=" + TAG$ + "|"
    IF SCH(1, PASSED_LIST$, T$) = 0 THEN
        CALL MET(WHAT$)
        PASSED_LIST$ = PASSED_LIST$ + T$
        PRINT "printdrain: "; WHAT$; " passed by, tried again next cycle: "; WHY$
    ENDIF
END SUB

REM The record was read: a later hold or damage is said again.
SUB MET(WHAT$)
    N@ = SCH(1, PASSED_LIST$, "|" + WHAT$ + "=")
    IF N@ THEN
        E@ = SCH(N@ + 1, PASSED_LIST$, "|")
        PASSED_LIST$ = LEFT$(PASSED_LIST$, N@ - 1) + MID$(PASSED_LIST$, E@ + 1)
    ENDIF
END SUB

SUB PRINT_REPORT(PKEY$, P AS SPPRINTER, RKEY$, R AS SPREPORT, WB%)
    P.REPORT@ = VAL(RKEY$)
    IF R.PCOPIES% >= R.COPIES% THEN EXIT SUB
    IF P.REPORT@ <> P.TOPRINT@ THEN
        IF SCH(1, P.QUEUES$, R.QUEUE$) = 0 OR (R.STATUS% AND 5) <> 1 THEN EXIT SUB
        WB% = -1
    ENDIF
    FILE$ = SPOOLER_BASE$ + "/system.spooler.f" + RKEY$ + ":s"
    REM The print command gets the report opened here, never its name, under which a member may
    REM have put a link, a FIFO or another user's file; what is no report of the user its record
    REM names stays in the queue, said once, and the scan goes on.
    IN$ = REPORT_OPEN$(LINUXFILE$(FILE$), R.LOGIN$, WHY$)
    IF IN$ = "" THEN
        IF WHY$ <> "" THEN PRINT "printdrain: report "; RKEY$; " not printed, left in the queue: "; WHY$
        EXIT SUB
    ENDIF
    DIM W$(10)
    MAT W$ = SPLIT(SYSENV$(1017, "b_prt" + LTRIM$(PKEY$)), ",")
    DEST$ = W$(1)
    CLASS$ = "null"
    TRAY$ = ""
    SIDE$ = ""
    FOR I% = 2 TO UBOUND(W$, 1)
        O$ = LCASE$(W$(I%))
        IF LEFT$(O$, 6) = "queue=" OR LEFT$(O$, 7) = "copies=" OR LEFT$(O$, 5) = "copy=" THEN
        ELSEIF O$ = "tray1" OR O$ = "tray2" THEN
            TRAY$ = O$
        ELSEIF O$ = "1side" OR O$ = "long" OR O$ = "short" THEN
            SIDE$ = O$
        ELSEIF (LEFT$(O$, 1) = "l" OR LEFT$(O$, 1) = "p") AND NBR(MID$(O$, 2)) THEN
        ELSEIF LEFT$(O$, 1) = "c" AND NBR(MID$(O$, 2)) THEN
            CLASS$ = GETCLASS$(VAL(MID$(O$, 2)))
        ELSEIF O$ = "hold" OR O$ = "nohold" THEN
        ELSEIF NOT NBR(O$) AND LEN(O$) > 1 THEN
            CLASS$ = W$(I%)
        ENDIF
    NEXT I%
    C$ = "shell ovlp " + QUOTE$("--class=" + CLASS$) + " " + QUOTE$("--in=" + IN$)
    IF TRAY$ <> "" THEN C$ = C$ + " " + QUOTE$("--" + TRAY$)
    IF SIDE$ <> "" THEN C$ = C$ + " " + QUOTE$("--" + SIDE$)
    C$ = C$ + " -d"
    IF DEST$ <> "" THEN C$ = C$ + " " + QUOTE$(DEST$)
    IF R.TITLE$ <> "" THEN C$ = C$ + " -t " + QUOTE$(R.TITLE$)
    SYSTEM C$
    REM A copy that did not reach the print command is no copy: the report stays as it was, to be
    REM tried again, and the scan of this printer ends for the cycle.
    IF CSI_RETURN_CODE <> 0 THEN
        CALL REPORT_CLOSE(IN$)
        PRINT "printdrain: report "; RKEY$; " not printed, ovlp ended with status"; CSI_RETURN_CODE
        P.STATUS% = 2
        EXIT SUB
    ENDIF
    R.PCOPIES% = R.PCOPIES% + 1
    IF P.REPORT@ = P.TOPRINT@ THEN
        P.TOPRINT@ = 0
        WB% = -1
    ENDIF
    IF R.STATUS% AND 128 THEN
        IF R.PCOPIES% < R.COPIES% THEN
            R.STATUS% = 130
            P.STATUS% = 2
        ELSE
            R.STATUS% = 132
            P.STATUS% = 1
        ENDIF
        WRITE KEY #2, RKEY$: R
    ELSEIF R.PCOPIES% < R.COPIES% THEN
        R.STATUS% = 2
        P.STATUS% = 2
        WRITE KEY #2, RKEY$: R
    ELSE
        P.STATUS% = 8
        DELETE #2, RKEY$
        REM Erased only while its name in the spooler's folder still names the file printed: a
        REM member may have put another file under it meanwhile, which stays.
        E% = REPORT_ERASE%(IN$)
    ENDIF
    CALL REPORT_CLOSE(IN$)
END SUB

FUNCTION GETCLASS$(N%)
    CH% = NEXTFILE
    REM Lines end with a line feed, as the printer driver reads the same list.
    OPEN #CH%, "system\ovrin/driver/filters:s", STREAM, READ, 256 + 64
    RESULT$ = ""
    DIM W$(10)
    LINPUT #CH%, L$
    REM A last line without a line end is read together with the end of the file.
    WHILE NOT EOF(CH%) OR L$ <> ""
        IF LEFT$(L$, 1) <> "#" THEN
            MAT W$ = SPLIT(L$, " " + CHR$(9))
            IF UBOUND(W$, 1) = 2 THEN
                IF VAL(W$(2)) = N% THEN
                    RESULT$ = W$(1)
                    EXIT WHILE
                ENDIF
            ENDIF
        ENDIF
        IF EOF(CH%) THEN EXIT WHILE
        LINPUT #CH%, L$
    WEND
    CLOSE #CH%
    GETCLASS$ = RESULT$
END FUNCTION

REM One argument for the shell whatever the text holds, quoted as the utilities quote (SHELLARG$).
REM An argument ends at a NUL character: a command line cannot hold one.
$INCLUDE "../include/isamnames.b"
FUNCTION QUOTE$(T$)
    N@ = SCH(1, T$, CHR$(0))
    IF N@ THEN T$ = LEFT$(T$, N@ - 1)
    QUOTE$ = SHELLARG$(T$)
END FUNCTION
