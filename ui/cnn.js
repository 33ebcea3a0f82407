// Real-time upscaling of the video picture on the graphics card: four convolution passes of the
// Anime4K network at the video's own size, then one pass that adds the network's sub-pixel
// corrections to the bilinearly enlarged picture, drawn into the canvas over the video.
class Upscaler {
  constructor(video, canvas) {
    this.video = video;
    this.canvas = canvas;
    this.generation = 0;
    this.next = 0;
    this.gl = null;
    this.tex = [];
    this.fb = [];
    this.programs = [];
    // A lost context (a driver reset, a GPU taken for something else) takes every texture and
    // program with it and leaves the canvas blank over the video: drawing stops until the
    // browser gives the context back, which it does only when asked to here. The player then
    // starts again.
    canvas.addEventListener('webglcontextlost', (event) => {
      event.preventDefault();
      this.stop();
    });
  }

  stop() {
    this.generation++;
    if (this.next) this.video.cancelVideoFrameCallback(this.next);
    this.next = 0;
    this.canvas.hidden = true;
    const gl = this.gl;
    if (gl) {
      for (const texture of this.tex) gl.deleteTexture(texture);
      for (const framebuffer of this.fb) gl.deleteFramebuffer(framebuffer);
      for (const program of this.programs) gl.deleteProgram(program);
    }
    this.tex = [];
    this.fb = [];
    this.programs = [];
  }

  // Resolves once drawing has begun, or at once when there is nothing to do (height 0, no
  // metadata yet, a video already that tall); rejects with the text the player shows.
  async start(height) {
    this.stop();
    if (!height) return;
    const generation = this.generation;
    const video = this.video;
    if (video.videoHeight === 0 || video.videoHeight >= height) return;
    // A lost context is on its way back, and its return starts the upscaler again: until then
    // there is nothing to start, and nothing has failed.
    if (this.gl?.isContextLost()) return;

    const gl = this.gl || this.canvas.getContext('webgl2', { alpha: false, antialias: false });
    if (!gl || !gl.getExtension('EXT_color_buffer_float') || !video.requestVideoFrameCallback) {
      throw new Error('Anime4K недоступен на этом GPU');
    }
    this.gl = gl;

    let sources;
    try {
      sources = await Promise.all(['quad', 'cnn0', 'cnn1', 'cnn2', 'cnn3', 'reconstruct']
        .map((name) => fetch('/shaders/' + name + '.glsl').then((answer) => answer.text())));
    } catch (error) {
      // A later start or stop owns the canvas now; its own outcome must not be disturbed.
      if (generation !== this.generation) return;
      throw error;
    }
    if (generation !== this.generation) return;

    const width = video.videoWidth;
    const rows = video.videoHeight;
    this.canvas.height = height;
    this.canvas.width = Math.round(height * width / rows);

    const [quad, ...fragments] = sources;
    const programs = [];
    try {
      for (const fragment of fragments) programs.push(this.link(quad, fragment));
    } catch (error) {
      for (const program of programs) gl.deleteProgram(program);
      throw error;
    }
    this.programs = programs;

    this.texture(width, rows, gl.RGBA8, gl.RGBA, gl.UNSIGNED_BYTE, gl.LINEAR);
    const features = [0, 1].map(() =>
      this.texture(width, rows, gl.RGBA16F, gl.RGBA, gl.HALF_FLOAT, gl.NEAREST));
    for (const feature of features) this.framebuffer(feature);
    gl.bindFramebuffer(gl.FRAMEBUFFER, null);

    this.step(generation, width, rows);
  }

  // One pass's program: the full-viewport triangle and one fragment shader.
  link(vertexSource, fragmentSource) {
    const gl = this.gl;
    const vertex = this.compile(gl.VERTEX_SHADER, vertexSource);
    let fragment;
    try {
      fragment = this.compile(gl.FRAGMENT_SHADER, fragmentSource);
    } catch (error) {
      gl.deleteShader(vertex);
      throw error;
    }
    const program = gl.createProgram();
    gl.attachShader(program, vertex);
    gl.attachShader(program, fragment);
    gl.linkProgram(program);
    gl.deleteShader(vertex);
    gl.deleteShader(fragment);
    if (!gl.getProgramParameter(program, gl.LINK_STATUS)) {
      gl.deleteProgram(program);
      throw new Error('Ошибка OpenGL');
    }
    return program;
  }

  compile(type, source) {
    const gl = this.gl;
    const shader = gl.createShader(type);
    gl.shaderSource(shader, source);
    gl.compileShader(shader);
    if (!gl.getShaderParameter(shader, gl.COMPILE_STATUS)) {
      gl.deleteShader(shader);
      throw new Error('Ошибка шейдера Anime4K');
    }
    return shader;
  }

  // Listed in tex before anything can fail, so that stop releases it whatever happens next.
  texture(width, height, internalFormat, format, type, filter) {
    const gl = this.gl;
    const texture = gl.createTexture();
    this.tex.push(texture);
    gl.bindTexture(gl.TEXTURE_2D, texture);
    gl.texImage2D(gl.TEXTURE_2D, 0, internalFormat, width, height, 0, format, type, null);
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MIN_FILTER, filter);
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MAG_FILTER, filter);
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_S, gl.CLAMP_TO_EDGE);
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_T, gl.CLAMP_TO_EDGE);
    return texture;
  }

  framebuffer(texture) {
    const gl = this.gl;
    const framebuffer = gl.createFramebuffer();
    this.fb.push(framebuffer);
    gl.bindFramebuffer(gl.FRAMEBUFFER, framebuffer);
    gl.framebufferTexture2D(gl.FRAMEBUFFER, gl.COLOR_ATTACHMENT0, gl.TEXTURE_2D, texture, 0);
    if (gl.checkFramebufferStatus(gl.FRAMEBUFFER) !== gl.FRAMEBUFFER_COMPLETE) {
      gl.bindFramebuffer(gl.FRAMEBUFFER, null);
      throw new Error('GPU не поддерживает обработку кадров');
    }
  }

  // The drawing step: draws the frame on show, then waits for the next presented one. A frame
  // the element has presented is drawn whatever its ready state says: after a seek while paused,
  // the one new frame comes while the element still reports itself seeking, and no other follows.
  step(generation, width, height, presented = false) {
    if (generation !== this.generation) return;
    if (presented || this.video.readyState >= 2) this.draw(width, height);
    this.next = this.video.requestVideoFrameCallback(() => this.step(generation, width, height, true));
  }

  draw(width, height) {
    const gl = this.gl;
    const [picture] = this.tex;
    gl.activeTexture(gl.TEXTURE0);
    gl.bindTexture(gl.TEXTURE_2D, picture);
    // The frame comes in at its own pixel size, which differs from the video's shown size when
    // its pixels are not square (a 720x480 frame shown 853x480) or when the stream changed size:
    // an upload at the shown size would fail and leave the canvas black. The passes read the
    // picture by position, so they enlarge it to the shown proportions on the way.
    gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA8, gl.RGBA, gl.UNSIGNED_BYTE, this.video);

    // The two feature textures take turns as target and input.
    gl.viewport(0, 0, width, height);
    let input = picture;
    for (let i = 0; i < 4; i++) {
      const program = this.programs[i];
      gl.useProgram(program);
      gl.bindFramebuffer(gl.FRAMEBUFFER, this.fb[i % 2]);
      gl.bindTexture(gl.TEXTURE_2D, input);
      gl.uniform2f(gl.getUniformLocation(program, 'stepUV'), 1 / width, 1 / height);
      gl.drawArrays(gl.TRIANGLES, 0, 3);
      input = this.tex[1 + i % 2];
    }

    const reconstruct = this.programs[4];
    gl.bindFramebuffer(gl.FRAMEBUFFER, null);
    gl.viewport(0, 0, this.canvas.width, this.canvas.height);
    gl.useProgram(reconstruct);
    gl.bindTexture(gl.TEXTURE_2D, picture);
    gl.activeTexture(gl.TEXTURE1);
    gl.bindTexture(gl.TEXTURE_2D, input);
    gl.uniform1i(gl.getUniformLocation(reconstruct, 'residual'), 1);
    gl.uniform1f(gl.getUniformLocation(reconstruct, 'gain'), 1);
    gl.drawArrays(gl.TRIANGLES, 0, 3);
    gl.activeTexture(gl.TEXTURE0);
    this.canvas.hidden = false;
  }
}
