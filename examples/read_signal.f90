! read_signal: opens a shotfile by experiment, diagnostic and shot, reads a
! signal with its time base and one parameter, and prints them.
!
!   read_signal_f [EXP DIAG SHOT SIGNAL SET PARAM]
!
! (default: KYRD MAG 31415 Ipa CALIB GAIN, the demo's plasma current). The
! Fortran calling convention: every argument by reference, the lengths of the
! character arguments passed hidden by the compiler, names blank-padded.
! Build:  gfortran read_signal.f90 $(pkg-config --libs sfkit) -o read_signal_f
program read_signal
  implicit none
  integer, external :: ddopen, ddclose, ddobjhdr, ddsinfo, dddim, ddsignal, ddtbase
  integer, external :: dd_prinfo, ddparm, xxerror
  character(len=8) :: exp, signame, setname, parname
  character(len=3) :: diag
  character(len=18) :: written
  character(len=64) :: text
  character(len=12) :: unit
  character(len=8) :: tname
  character(len=16) :: arg
  integer :: error, diaref, shot, edition, kind, n, leng, tleng, k, items, physdim
  integer :: k1, ftype, header(26), dims(4)
  integer(kind=2) :: pformat
  real, allocatable :: values(:), times(:), pvalues(:)

  exp = 'KYRD'
  diag = 'MAG'
  shot = 31415
  signame = 'Ipa'
  setname = 'CALIB'
  parname = 'GAIN'
  if (command_argument_count() == 6) then
     call get_command_argument(1, exp)
     call get_command_argument(2, diag)
     call get_command_argument(3, arg)
     read (arg, *) shot
     call get_command_argument(4, signame)
     call get_command_argument(5, setname)
     call get_command_argument(6, parname)
  else if (command_argument_count() /= 0) then
     write (0, '(a)') 'usage: read_signal_f [EXP DIAG SHOT SIGNAL SET PARAM]'
     stop 2
  end if

  edition = 0
  if (ddopen(error, exp, diag, shot, edition, diaref, written) /= 0) call fail('ddopen')
  if (ddobjhdr(error, diaref, diag, header, text) /= 0) call fail('ddobjhdr')
  write (*, '(a,":",a," shot ",i0," edition ",i0," written ",a)') &
       trim(exp), diag, shot, edition, written

  if (ddsinfo(error, diaref, signame, kind, tname, dims) /= 0) call fail('ddsinfo')
  if (ddobjhdr(error, diaref, signame, header, text) /= 0) call fail('ddobjhdr')
  if (dddim(error, header(16), unit) /= 0) call fail('dddim')

  n = dims(1)
  allocate (values(max(n, 1)), times(max(n, 1)))
  k1 = 1
  ftype = 2
  if (ddsignal(error, diaref, signame, k1, n, ftype, n, values, leng) /= 0) &
       call fail('ddsignal')
  if (ddtbase(error, diaref, signame, k1, leng, ftype, leng, times, tleng) /= 0) &
       call fail('ddtbase')
  write (*, '("signal ",a,": ",i0," samples, unit ",a,", time base ",a)') &
       trim(signame), leng, trim(unit), trim(tname)
  do k = 1, min(leng, tleng)
     write (*, '("sample ",i0,1x,f0.6,1x,es15.7)') k, times(k), values(k)
  end do

  if (dd_prinfo(error, diaref, setname, parname, items, pformat) /= 0) call fail('dd_prinfo')
  allocate (pvalues(max(items, 1)))
  if (ddparm(error, diaref, setname, parname, ftype, items, pvalues, physdim) /= 0) &
       call fail('ddparm')
  write (*, '("parameter ",a,".",a,": ",i0," values")') trim(setname), trim(parname), items
  do k = 1, items
     write (*, '("param ",i0,1x,es15.7)') k, pvalues(k)
  end do

  deallocate (values, times, pvalues)
  if (ddclose(error, diaref) /= 0) call fail('ddclose')

contains

  ! Prints the library's message of the failed routine and stops.
  subroutine fail(what)
    character(len=*), intent(in) :: what
    integer :: stop_it
    stop_it = xxerror(error, 3, what)
    stop 1
  end subroutine fail

end program read_signal
