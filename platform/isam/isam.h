/* Ovrin ISAM library: keyed record files with the classic C-ISAM programming interface.
 *
 * A file is a base path P with two companions: P.dat (or P.bkd) holds the records in fixed
 * slots, P.idx (or P.bki) the indexes and the file's dictionary; the second pair of extensions
 * is used when the environment variable b_bkisam holds a non-zero number. Callers pass P.
 *
 * Every call clears iserrno on entry and sets it on every failure: values below 500 are Linux
 * errno values, the others are listed below. Calls return 0 (isopen/isbuild: a descriptor) on
 * success and -1 on failure.
 */
#ifndef OVRIN_PLATFORM_ISAM_ISAM_H
#define OVRIN_PLATFORM_ISAM_ISAM_H

#ifdef __cplusplus
extern "C" {
#endif

/* Key part types; add ISDESC for a descending part. */
#define CHARTYPE 0   /* characters, compared as unsigned bytes (also packed decimals) */
#define INTTYPE 1    /* 16-bit integer, most significant byte first */
#define LONGTYPE 2   /* 32-bit integer, most significant byte first */
#define DOUBLETYPE 3 /* double in machine order */
#define FLOATTYPE 4  /* float in machine order */
#define MINTTYPE 5   /* 16-bit integer in machine order */
#define MLONGTYPE 6  /* 32-bit integer in machine order */
#define STRINGTYPE 7 /* characters padded with NUL bytes */
#define ISDESC 0x80

#define NPARTS 20 /* parts a key may have */
#define ISNODUPS 0
#define ISDUPS 1

/* Open modes. */
#define ISINPUT 0
#define ISOUTPUT 1
#define ISINOUT 2
#define ISTRANS 4    /* changes take part in transactions */
#define ISNOLOG 8    /* no transaction logging */
#define ISAUTOLOCK 0x200
#define ISMANULOCK 0x400
#define ISEXCLLOCK 0x800 /* no other open of the file at the same time */

/* Read and start modes; add ISLOCK to lock the record read. */
#define ISFIRST 0
#define ISLAST 1
#define ISNEXT 2
#define ISPREV 3
#define ISCURR 4
#define ISEQUAL 5
#define ISGREAT 6
#define ISGTEQ 7
#define ISLOCK 0x100
/* Add to ISEQUAL: a read that finds no equal key places the position and the record, unlocked,
   where ISGTEQ would, and fails with ENOREC; with EENDFILE when no key follows. */
#define ISNEAR 0x1000
/* Instead of ISLOCK: a read that another holder's record or whole-file lock stops as it stops a
   locking read (ELOCKED, ispid), but that takes no lock itself. */
#define ISTESTLOCK 0x2000

/* iserrno values of the library itself. */
#define EDUPL 500     /* duplicate key in a unique index */
#define ENOTOPEN 501  /* descriptor not open, or not open for this access */
#define EBADARG 502   /* illegal argument; also a file that is not one of ours */
#define EBADKEY 503   /* illegal key description */
#define ETOOMANY 504  /* too many indexes */
#define EBADFILE 505  /* damaged or unreadable file format */
#define ENOTEXCL 506  /* operation needs the file to itself */
#define ELOCKED 507   /* record locked by another descriptor or process */
#define EKEXISTS 508  /* an index with these parts exists already */
#define EPRIMKEY 509  /* primary key changed or primary index removed */
#define EENDFILE 510  /* end or beginning of file */
#define ENOREC 511    /* no record found */
#define ENOCURR 512   /* no current record */
#define EFLOCKED 513  /* file locked or open elsewhere */
#define EFNAME 514    /* file name too long */
#define ENOLOG 515    /* no transaction log open */
#define ETXACTIVE 520 /* a transaction is open already */
#define ELOGWRIT 521  /* the transaction log cannot be written or read back */
#define ENOSPACE 531  /* no space left for the file */
#define ERECLEN 532   /* record length out of range */

struct keypart {
    short kp_start; /* offset in the record */
    short kp_leng;  /* length in bytes */
    short kp_type;  /* part type, + ISDESC */
};

struct keydesc {
    short k_flags;  /* ISDUPS or ISNODUPS */
    short k_nparts; /* number of parts; 0 in isstart means record-number order */
    struct keypart k_part[NPARTS];
    short k_len;      /* key length: the sum of the part lengths */
    long k_rootnode;  /* the library's own reference of the index */
};

struct dictinfo {
    short di_nkeys;   /* number of indexes; bit 15 would mark variable-length records */
    int di_recsize;   /* record length */
    short di_idxsize; /* index page size */
    long di_nrecords; /* number of records */
};

/* Packed decimal values: 0.d1 d2 ... times 100 to the power dec_exp, base-100 digits. */
#define DECSIZE 16
struct decimal {
    short dec_exp;       /* exponent, base 100 */
    short dec_pos;       /* 1 positive, 0 negative, -1 null */
    short dec_ndgts;     /* significant base-100 digits */
    char dec_dgts[DECSIZE];
};
typedef struct decimal dec_t;

extern int iserrno;   /* error of the last failed call */
extern long isrecnum; /* record number of the last record read or written */
extern int ispid;     /* process holding the lock met by the last call (507) */

int isbuild(const char* path, int reclen, struct keydesc* key, int mode);
/* isbuild without the opening: the files are made, exactly as isbuild leaves them once closed,
 * and no descriptor is taken. 0 or -1. */
int isbuildclosed(const char* path, int reclen, struct keydesc* key);
int isopen(const char* path, int mode);
int isclose(int fd);
int iscleanup(void);
int iserase(const char* path);
/* Whether iserase would find the file open: 1 while any descriptor of any process has it open,
 * 0 when none has (or there is no index file), -1 with iserrno set when that cannot be told.
 * Nothing is taken or changed. */
int isinuse(const char* path);
/* Keeps every other opener out of the file from now on, until iserase removes it (under that
 * very hold) or isletgo lets it go: the exclusive open lock, taken through a descriptor of the
 * library's own, so an isopen meanwhile fails with EFLOCKED and never finds the file half erased.
 * 0 (also when this process holds it already), or -1 with iserrno: EFLOCKED while any descriptor,
 * this process's own included, has the file open; the open's code (ENOENT without an index file,
 * EACCES when the caller may not write it); EBADARG for an index that is no regular file. */
int isholdout(const char* path);
/* Lets go of what isholdout holds: of the file of path, or of every file when path is null. */
int isletgo(const char* path);
int isrename(const char* oldpath, const char* newpath);

int isindexinfo(int fd, void* buffer, int number);
/* What isindexinfo gives for the whole file (into info) and its first index (into first), read
 * from the committed header without opening the table: no lock is taken and nothing is written.
 * The sizes are the caller's fresh stat of the index and data files. Fails as isopen(path,
 * ISINPUT) would (EBADARG for a file that is not ours, EFLOCKED while an exclusive opener holds
 * it); a change under way is waited for or repaired through such an opening. Either may be null. */
int ispeek(const char* path, long long indexSize, long long dataSize, struct dictinfo* info, struct keydesc* first);
int isaddindex(int fd, struct keydesc* key);
int isdelindex(int fd, struct keydesc* key);

int isstart(int fd, struct keydesc* key, int length, char* record, int mode);
int isread(int fd, char* record, int mode);
/* Up to max plain steps (ISNEXT or ISPREV) in one call, for a descriptor that takes no record
 * locks: the records, of reclen bytes each (the file's record length), one after another in
 * records, and the position as the last step leaves it. The count, or 0 when the next step must
 * be a plain isread (the end of a leaf, a change since the position was taken, a buffer cut for
 * another length); -1 with iserrno set. isrunback then puts the position back on the record
 * handed back places before the last, as the steps up to that one would have left it. */
int isreadrun(int fd, char* records, int reclen, int max, int mode);
int isrunback(int fd, int back);
int iswrite(int fd, char* record);
/* iswrite that also locks the record written, before any other process can read it; a slot
 * another descriptor still holds locked is written unlocked. Released as a read's lock is. */
int iswrlock(int fd, char* record);
int isrewrite(int fd, char* record);
int isrewcurr(int fd, char* record);
int isdelete(int fd, char* record);
int isdelcurr(int fd);
int isdelrec(int fd, long recnum);
// Removes every record at once; the file must be open with ISEXCLLOCK and outside a transaction.
int isclear(int fd);

int islock(int fd);
int isunlock(int fd);
int isrelease(int fd);
int isrelcurr(int fd);

int islogopen(const char* path);
int islogclose(void);
int isbegin(void);
int iscommit(void);
int isrollback(void);

/* The handler is called when the library meets an error it cannot report through iserrno
 * alone (a damaged file found in the middle of a change, an input/output error, no memory).
 * The library is consistent again before the call, so the handler may throw. */
int isfatal(void (*handler)(void));

/* The library waits for a lock only while another opener holds it for a short step of its own
 * (the start of an opening, a change of the file, the emptying of the transaction log). Such a
 * wait ends after the seconds that seconds() gives (10 when it is null or gives 0 or less), and
 * the call fails with EFLOCKED; once stop, when given, returns non-zero, a wait that has lasted a
 * second ends and the call fails with EINTR (a shorter one is a step of another opener, and what
 * a program asked to stop still finishes or undoes must not fail for it). Either may be null. */
void iswaitlimits(int (*seconds)(void), int (*stop)(void));

/* The library opens its files without following a symbolic link at their names, so that what it
 * opens is what it looked at: it asks followed(path, link) about a link it meets there (link: the
 * link's own status, as lstat gives it), and follows it, to what that very link names, only when
 * that returns non-zero. Unset, every link is followed. */
struct stat;
void islinkrule(int (*followed)(const char* path, const struct stat* link));

/* Field codecs. */
int ldint(const char* field);
long ldlong(const char* field);
void stint(int value, char* field);
void stlong(long value, char* field);
void stchar(const char* from, char* field, int count);
int lddecimal(const char* field, int length, dec_t* value);
void stdecimal(const dec_t* value, char* field, int length);
int deccvasc(const char* text, int length, dec_t* value);
int dectoasc(const dec_t* value, char* text, int length, int right);

#ifdef __cplusplus
}
#endif

#endif
