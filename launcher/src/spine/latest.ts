// Requests whose answers may arrive in any order, of which only the latest applies (the
// status, the prerequisites, the saves overview, the debug-session list). No DOM: the
// page's tests import it directly.
export class Latest {
  private last = 0;

  // A new request; the answer's check says whether no newer one was made since.
  next(): () => boolean {
    const mine = ++this.last;
    return () => mine === this.last;
  }

  // Outdates every request made so far (their answers predate a change).
  outdate(): void {
    this.last++;
  }
}
