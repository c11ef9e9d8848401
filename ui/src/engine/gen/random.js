// The xorshift32 generator every random stream of the instrument uses, with its
// uniform value in [0, 1) built from the top 24 bits.
export class Random {
  constructor(seed) {
    this.state = seed >>> 0;
  }

  next() {
    let x = this.state;
    x ^= x << 13;
    x >>>= 0;
    x ^= x >>> 17;
    x ^= x << 5;
    this.state = x >>> 0;
    return (this.state >>> 8) / 16777216;
  }
}
